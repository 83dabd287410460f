#pragma once

#include <filesystem>
#include <system_error>

namespace hv::platform {

// Whether this machine has a GPU's render node (/dev/dri/renderD…): without one, everything is drawn on the
// CPU.
inline bool has_render_node() {
  std::error_code error;
  for (std::filesystem::directory_iterator it("/dev/dri", error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename().native().starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace hv::platform
