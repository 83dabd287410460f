#pragma once

#include <optional>
#include <string>

#include "state/app_state.h"
#include "state/persisted_config.h"

namespace hv::state {

// The settings file's view of the state: the persisted fields, the pinned history items in history order,
// the account with its refresh token.
PersistedConfig persisted_config_of(const StateInner& inner);

// Saves the settings after a change: waits for the save lock, copies the settings only then (so of two
// overlapping saves the later writes the newer state), writes "config.json", and lets the lock go. The
// outcome is not reported. Blocks on file I/O: call it on the blocking pool (or use the awaitable of
// state/persist_config_async.h), never while holding the state lock.
void persist_config_blocking(const AppState& state);

// The first save, at start: as persist_config_blocking, except that a "config.json" that is an owner-only
// file holding exactly what would be written (`on_disk`: its bytes as the start read them) is left as it is,
// so an unchanged start writes and syncs nothing.
void persist_config_at_start(const AppState& state, const std::optional<std::string>& on_disk);

}  // namespace hv::state
