#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "state/app_state.h"
#include "state/persisted_config.h"

namespace hv::state {

// The settings file's view of the state: the persisted fields, the pinned history items in history order,
// the account with its refresh token.
PersistedConfig persisted_config_of(const StateInner& inner);

// What the window is told when a save fails: the change holds until the program ends, no longer. A command
// whose save fails answers these words; the snapshot's "settingsUnsaved" keeps the notice on the page.
inline constexpr std::string_view kSettingsNotKeptText =
    "Không lưu được cài đặt vào thư mục dữ liệu: cài đặt và các điện thoại đã ghép sẽ không được giữ sau khi "
    "khởi động lại";

// Saves the settings after a change: waits for the save lock, copies the settings only then (so of two
// overlapping saves the later writes the newer state), writes "config.json", and lets the lock go. Answers
// whether the settings are on disk now, and keeps the answer for the snapshot (ConfigSaveLock::unsaved); the
// log has the system's reason. Blocks on file I/O: call it on the blocking pool (or use the awaitable of
// state/persist_config_async.h), never while holding the state lock.
bool persist_config_blocking(const AppState& state);

// The first save, at start: as persist_config_blocking, except that a "config.json" that is an owner-only
// file holding exactly what would be written (`on_disk`: its bytes as the start read them) is left as it is,
// so an unchanged start writes and syncs nothing.
bool persist_config_at_start(const AppState& state, const std::optional<std::string>& on_disk);

}  // namespace hv::state
