#pragma once

// The application state shared by every command, task and connection, and the operations that change it
// and announce the change to the windows.
//
// Lock discipline: every operation here takes the state lock itself and releases it before it emits, calls
// the tray, saves or calls out. A caller holding a guard of `inner` calls none of them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/proven_sources.h"
#include "base/tls_identity.h"
#include "platform/private_files.h"
#include "records/device.h"
#include "records/snapshot.h"
#include "state/process_flags.h"
#include "state/state_store.h"

namespace hv::state {

// Puts settings saves in a row: held for one whole save (never on an I/O worker).
struct ConfigSaveLock {
  ConfigSaveLock(std::shared_ptr<const platform::PrivateFiles> files, bool saves_allowed)
      : files(std::move(files)), saves_allowed(saves_allowed), unsaved(!saves_allowed) {}

  std::mutex mutex;
  const std::shared_ptr<const platform::PrivateFiles> files;
  // False when the settings file found at start could not be set aside: saving would destroy it.
  const bool saves_allowed;
  // Whether the state's settings are not on disk: the last save failed, or saves are not allowed
  // ("settingsUnsaved" in the snapshot). Written under `mutex` by each save; read without it.
  std::atomic<bool> unsaved;
  // Whether the TLS identity in use is not in the data folder yet (made at this start, and not written
  // since): each save writes it first until one succeeds, so a folder that takes writes again gets it and
  // the phones' pinned fingerprint holds at the next start. Under `mutex`.
  bool tls_unsaved = false;
  // Set at start, before the state is shared, when the data folder is not used at all (saves are not
  // allowed then); only read afterwards ("dataFolderRefused" in the snapshot).
  std::optional<records::DataFolderRefusal> refused;
};

// The managed state. Copies share the same parts; nothing is copied but the references.
struct AppState {
  std::shared_ptr<StateStore> inner;
  std::shared_ptr<const base::TlsIdentity> tls;  // made once at start; never changes
  std::shared_ptr<ConfigSaveLock> config_save_lock;
  std::shared_ptr<ProcessFlags> process;  // the once-per-process values the snapshot shows
  // The addresses phones have proved themselves from, which the three servers share; kept across restarts
  // (proven_addresses.h).
  std::shared_ptr<base::ProvenSources> proven;
};

// Wraps a built StateInner and its companions into an AppState.
AppState make_app_state(StateInner inner, base::TlsIdentity tls,
                        std::shared_ptr<const platform::PrivateFiles> files, bool saves_allowed,
                        std::shared_ptr<ProcessFlags> process);

// The copy of the state the front end sees, taken under one read lock.
records::AppStateSnapshot snapshot(const AppState& state);

// Emits `event` with its JSON payload to every window, unless the shell handle is not stored yet.
void emit_event(const AppState& state, std::string_view event, std::string payload_json);

// Emits "state-updated" with a fresh snapshot (nothing before the shell handle is stored). Events leave in
// the order of the states they show: when emits race, one whose snapshot is older than one already sent
// is not sent, since the newer one shows its changes too.
void emit_state_updated(const AppState& state);

// Each sets its field, then emits "state-updated" (also when the value did not change).
void set_capturing(const AppState& state, bool capturing);
void set_usb_status(const AppState& state, records::UsbStatus status);
void set_clipboard_files_detected(const AppState& state, std::vector<std::string> paths);

// Each sets its field and emits nothing: the caller announces the change.
// Stores the shell handle once at start; events and the tray wait for it.
void store_shell(const AppState& state, std::shared_ptr<Shell> shell);
// Drops the shell handle as the program stops, before the windows it reaches go: events and the tray go
// nowhere from then on. The handle is let go after the lock.
void drop_shell(const AppState& state);
// A new pairing PIN: the budget of wrong PINs starts again and a pause of pairing by PIN ends, since the
// person at the PC is there to read the new one.
void set_pin(const AppState& state, std::string pin);
// Answers the address it replaced, or nothing when `ip` is the one kept already.
std::optional<std::string> set_local_ip(const AppState& state, const std::string& ip);
// Whether the input hooks are in place, and whether they went with their display; emits
// "input-diagnostics-updated" with the diagnostics as they are then.
void set_input_hooks(const AppState& state, bool hook_installed, bool raw_input_ready, bool display_lost);
// After PC control synthesised input for a phone: stores whether the system refused it ("uipiBlocked" in
// the snapshot). Nothing changes when `taken` is empty (the injector could not tell). Answers whether the
// flag changed.
bool note_injection_result(const AppState& state, std::optional<bool> taken);
// The system's clipboard can be reached no more: the snapshot's "clipboardReach" becomes "unreachable" and
// "state-updated" is emitted. Answers whether the reach changed (only the first call does).
bool note_clipboard_lost(const AppState& state);

// Counts an input event and keeps its text, then emits "input-diagnostics-updated". Pointer movements
// (texts beginning "move" or "pad move") are throttled: after the fifth event only every twelfth count
// is shown. Every other event is shown.
void record_input_event(const AppState& state, std::string text);

// Sets the tray tooltip from the first connected phone's name and battery, or the waiting text.
void refresh_tray_tooltip(const AppState& state);

}  // namespace hv::state
