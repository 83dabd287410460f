#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/clipboard_item.h"
#include "records/custom_macro.h"
#include "records/google_account.h"
#include "records/input_config.h"

namespace hv::state {

// Everything kept in "config.json", in the order of its keys. Only the device id is required when reading;
// every other member has a default.
struct PersistedConfig {
  std::string device_id;
  std::map<std::string, std::string> trusted_tokens;  // phone device id -> auth token issued at pairing
  records::InputConfig input_config;
  bool clipboard_sync_enabled = true;
  bool desktop_notifications_enabled = true;
  bool auto_purge_otp = true;
  std::vector<records::CustomMacro> custom_macros;
  std::optional<std::string> receive_dir;
  std::vector<records::ClipboardItem> pinned_clipboard;  // newest first
  std::optional<records::GoogleAccount> google_account;  // with its refresh token
  bool lightweight_tray_mode = true;

  bool operator==(const PersistedConfig&) const = default;
};

// Reads the whole text of "config.json". Absent keys take their defaults ("inputConfig" the default input
// settings, "customMacros" the default deck). The error is the reader's message followed by
// " at line {} column {}".
std::expected<PersistedConfig, std::string> read_persisted_config(std::string_view text);

// Appends the file's pretty text (two-space indent, no trailing newline) to `out`.
void write_persisted_config_json(const PersistedConfig& config, std::string& out);

}  // namespace hv::state
