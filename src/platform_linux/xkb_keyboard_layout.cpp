#include "platform_linux/xkb_keyboard_layout.h"

#include "platform_linux/x11_keys.h"

namespace hv::platform {

XkbKeyboardLayout::XkbKeyboardLayout() : context_(xkb_context_new(XKB_CONTEXT_NO_FLAGS)) {}

XkbKeyboardLayout::~XkbKeyboardLayout() {
  if (keymap_ != nullptr) xkb_keymap_unref(keymap_);
  if (context_ != nullptr) xkb_context_unref(context_);
}

bool XkbKeyboardLayout::use_names(const char* layout, const char* variant) {
  if (context_ == nullptr) return false;
  const xkb_rule_names names{nullptr, nullptr, layout, variant, nullptr};
  xkb_keymap* keymap = xkb_keymap_new_from_names(context_, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (keymap == nullptr) return false;
  use_keymap(keymap);
  return true;
}

void XkbKeyboardLayout::use_keymap(xkb_keymap* keymap) {
  std::lock_guard lock(mutex_);
  if (keymap_ != nullptr) xkb_keymap_unref(keymap_);
  keymap_ = keymap;
}

void XkbKeyboardLayout::set_state(std::uint32_t group, bool caps_locked, bool num_locked) {
  std::lock_guard lock(mutex_);
  group_ = group;
  caps_locked_ = caps_locked;
  num_locked_ = num_locked;
}

std::optional<std::string> XkbKeyboardLayout::key_text(std::uint32_t vk, std::uint32_t scan_code,
                                                       bool shift) {
  std::lock_guard lock(mutex_);
  if (keymap_ == nullptr) return std::nullopt;
  xkb_keycode_t keycode = scan_code;
  if (keycode == 0) {
    // The key whose first level types the virtual key.
    const std::uint32_t wanted = vk_to_keysym(vk);
    if (wanted == 0) return std::nullopt;
    for (xkb_keycode_t k = xkb_keymap_min_keycode(keymap_); k <= xkb_keymap_max_keycode(keymap_); ++k) {
      const xkb_keysym_t* syms = nullptr;
      if (xkb_keymap_key_get_syms_by_level(keymap_, k, group_, 0, &syms) > 0 && syms[0] == wanted) {
        keycode = k;
        break;
      }
    }
    if (keycode == 0) return std::nullopt;
  }
  std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state(xkb_state_new(keymap_), xkb_state_unref);
  if (!state) return std::nullopt;
  const auto mask = [this](const char* name) -> xkb_mod_mask_t {
    const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap_, name);
    return index == XKB_MOD_INVALID ? 0 : (1u << index);
  };
  const xkb_mod_mask_t depressed = shift ? mask(XKB_MOD_NAME_SHIFT) : 0;
  const xkb_mod_mask_t locked =
      (caps_locked_ ? mask(XKB_MOD_NAME_CAPS) : 0) | (num_locked_ ? mask(XKB_MOD_NAME_NUM) : 0);
  xkb_state_update_mask(state.get(), depressed, 0, locked, 0, 0, group_);
  char buffer[64];
  const int length = xkb_state_key_get_utf8(state.get(), keycode, buffer, sizeof buffer);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace hv::platform
