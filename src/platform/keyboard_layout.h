#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace hv::platform {

// The keyboard layout the user types with on the PC.
class KeyboardLayout {
 public:
  virtual ~KeyboardLayout() = default;

  // The text (UTF-8) that the key types alone, or with Shift when `shift`, with Caps Lock as it is locked
  // now; never with Ctrl or Alt. `scan_code` names the physical key; 0 means the layout's key for `vk`.
  // None when the key types nothing or is a dead key; a dead key's state is left untouched.
  virtual std::optional<std::string> key_text(std::uint32_t vk, std::uint32_t scan_code, bool shift) = 0;
};

}  // namespace hv::platform
