#pragma once

#include <string_view>

namespace hv::records {

// Where the program's clipboard is: the person's own (the system's), one that cannot be reached (every write
// fails), or one that lives only inside the program (no display: nothing there reaches the person).
enum class ClipboardReach { system, unreachable, program };

// The snapshot's words for it ("clipboardReach").
constexpr std::string_view clipboard_reach_name(ClipboardReach reach) {
  switch (reach) {
    case ClipboardReach::unreachable:
      return "unreachable";
    case ClipboardReach::program:
      return "program";
    case ClipboardReach::system:
      break;
  }
  return "system";
}

}  // namespace hv::records
