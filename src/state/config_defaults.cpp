#include "state/config_defaults.h"

namespace hv::state {

records::InputConfig default_input_config() {
  records::InputConfig config;
  config.enabled = true;
  config.edge = "right";
  config.sensitivity = 1.2f;
  config.vietnamese_mode = "telex";
  config.target_device_id = std::nullopt;
  config.edge_drag_drop = true;
  return config;
}

// Labels are precomposed (NFC) UTF-8; the icons are spelled as code points so that no editor can change
// them, U+FE0F being the emoji presentation selector.
std::vector<records::CustomMacro> default_custom_macros() {
  return {
      {"vscode_palette", "VS Code Cmd", "\U000026A1", "#3b82f6", {"ctrl", "shift", "p"}},
      {"screenshot", "Chụp MH", "\U0001F4F8", "#8b5cf6", {"win", "shift", "s"}},
      {"media_play", "Phát / Dừng", "\U000023EF\U0000FE0F", "#10b981", {"media_play_pause"}},
      {"vol_mute", "Tắt tiếng", "\U0001F507", "#ef4444", {"vol_mute"}},
      {"quick_save", "Lưu nhanh", "\U0001F4BE", "#06b6d4", {"ctrl", "s"}},
      {"undo", "Hoàn tác", "\U000021A9\U0000FE0F", "#f59e0b", {"ctrl", "z"}},
      {"alt_tab", "Đổi cửa sổ", "\U0001FA9F", "#6366f1", {"alt", "tab"}},
      {"lock_pc", "Khóa PC", "\U0001F512", "#ec4899", {"lock_pc"}},
  };
}

}  // namespace hv::state
