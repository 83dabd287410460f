#include "state/persisted_config.h"

#include <cmath>

#include "json/record.h"
#include "json/writer.h"
#include "records/json/clipboard_item_json.h"
#include "records/json/custom_macro_json.h"
#include "records/json/google_account_json.h"
#include "records/json/input_config_json.h"
#include "state/config_defaults.h"

namespace hv::state {

namespace {

using json::default_field;
using json::field;

void fill_default_input_config(PersistedConfig& config) {
  config.input_config = default_input_config();
}
void fill_default_custom_macros(PersistedConfig& config) {
  config.custom_macros = default_custom_macros();
}

// Every key but "deviceId" may be absent, and in the array form left off the end. "receiveDir" and
// "googleAccount" also take null for none.
constexpr json::Field<PersistedConfig> kFields[] = {
    field<&PersistedConfig::device_id>("deviceId"),
    default_field<&PersistedConfig::trusted_tokens>("trustedTokens"),
    default_field<&PersistedConfig::input_config>("inputConfig", fill_default_input_config),
    default_field<&PersistedConfig::clipboard_sync_enabled>("clipboardSyncEnabled"),
    default_field<&PersistedConfig::desktop_notifications_enabled>("desktopNotificationsEnabled"),
    default_field<&PersistedConfig::auto_purge_otp>("autoPurgeOtp"),
    default_field<&PersistedConfig::custom_macros>("customMacros", fill_default_custom_macros),
    default_field<&PersistedConfig::receive_dir>("receiveDir"),
    default_field<&PersistedConfig::pinned_clipboard>("pinnedClipboard"),
    default_field<&PersistedConfig::google_account>("googleAccount"),
    default_field<&PersistedConfig::lightweight_tray_mode>("lightweightTrayMode"),
};
constexpr json::Record<PersistedConfig> kRecord{"struct PersistedConfig", kFields};

}  // namespace

bool read_into(json::Source& source, PersistedConfig& config) {
  return json::read_record(source, kRecord, config);
}

void write_value(json::Writer& writer, const PersistedConfig& config) {
  json::write_record(writer, kRecord, config);
}

std::expected<PersistedConfig, std::string> read_persisted_config(std::string_view text) {
  auto config = json::from_text<PersistedConfig>(text);
  if (!config) return std::unexpected(config.error().text());
  // A number beyond the float range reads as infinity, which would be saved as null and make the next
  // start refuse the whole file, tokens included.
  if (!std::isfinite(config->input_config.sensitivity)) {
    config->input_config.sensitivity = default_input_config().sensitivity;
  }
  return std::move(*config);
}

void write_persisted_config_json(const PersistedConfig& config, std::string& out) {
  json::Writer writer(out, json::Style::Pretty);
  write_value(writer, config);
}

}  // namespace hv::state
