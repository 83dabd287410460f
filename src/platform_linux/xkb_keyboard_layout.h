#pragma once

// The keyboard layout over libxkbcommon: the text of a key alone or with Shift, with the locked Caps and
// Num Lock of the server and its current group. Its keymap and lock state are handed in by the owner of the
// X connection; `key_text` itself never talks to the X server.

#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/keyboard_layout.h"

namespace hv::platform {

class XkbKeyboardLayout final : public KeyboardLayout {
 public:
  XkbKeyboardLayout();
  ~XkbKeyboardLayout() override;
  XkbKeyboardLayout(const XkbKeyboardLayout&) = delete;
  XkbKeyboardLayout& operator=(const XkbKeyboardLayout&) = delete;

  // A keymap from rule names (as setxkbmap takes them), without any server; false when it cannot be made.
  bool use_names(const char* layout, const char* variant = nullptr);
  // Takes over a keymap (one reference).
  void use_keymap(xkb_keymap* keymap);
  // The server's current group and locks.
  void set_state(std::uint32_t group, bool caps_locked, bool num_locked);

  std::optional<std::string> key_text(std::uint32_t vk, std::uint32_t scan_code, bool shift) override;

  xkb_context* context() const { return context_; }

 private:
  std::mutex mutex_;
  xkb_context* context_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  std::uint32_t group_ = 0;
  bool caps_locked_ = false;
  bool num_locked_ = false;
};

}  // namespace hv::platform
