#include "state/persist_config.h"

#include <filesystem>
#include <mutex>

#include "base/tls_identity.h"
#include "state/config_file.h"
#include "state/lock_discipline.h"

namespace hv::state {

PersistedConfig persisted_config_of(const StateInner& inner) {
  PersistedConfig config;
  config.device_id = inner.device_id;
  config.trusted_tokens = inner.trusted_tokens;
  config.input_config = inner.input_config;
  config.clipboard_sync_enabled = inner.clipboard_sync_enabled;
  config.desktop_notifications_enabled = inner.desktop_notifications_enabled;
  config.auto_purge_otp = inner.auto_purge_otp;
  config.custom_macros = inner.custom_macros;
  config.receive_dir = inner.receive_dir;
  for (const records::ClipboardItem& item : inner.clipboard_history) {
    if (item.pinned) config.pinned_clipboard.push_back(item);
  }
  config.google_account = inner.google_account;
  config.lightweight_tray_mode = inner.lightweight_tray_mode;
  return config;
}

namespace {

bool save(const AppState& state, const std::optional<std::string>& on_disk) {
  expect_state_lock_free("a settings save");
  ConfigSaveLock& saves = *state.config_save_lock;
  std::lock_guard hold(saves.mutex);
  if (!saves.saves_allowed && !saves.tls_unsaved) return false;
  PersistedConfig config;
  std::filesystem::path data_dir;
  {
    auto guard = state.inner->read();
    config = persisted_config_of(*guard);
    data_dir = guard->data_dir;
  }
  // What an earlier save could not write goes first: the identity the phones know this PC by.
  if (saves.tls_unsaved) saves.tls_unsaved = !base::save_tls_identity(*saves.files, data_dir, *state.tls);
  if (!saves.saves_allowed) return false;
  // A failed save leaves the previous file in place; the state keeps the new values all the same, for as
  // long as the program runs. A later save that succeeds writes them all.
  const bool written = (on_disk && config_file_holds(data_dir, config, *on_disk)) ||
                       save_persisted_config(data_dir, *saves.files, config).has_value();
  const bool saved = written && !saves.tls_unsaved;
  saves.unsaved.store(!saved, std::memory_order_relaxed);
  return saved;
}

}  // namespace

bool persist_config_blocking(const AppState& state) {
  return save(state, std::nullopt);
}

bool persist_config_at_start(const AppState& state, const std::optional<std::string>& on_disk) {
  return save(state, on_disk);
}

}  // namespace hv::state
