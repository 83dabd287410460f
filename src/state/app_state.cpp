/*
 * Builds the shared AppState, takes numbered snapshots of it, and sends events to the windows.
 * Each operation copies what it needs under a guard of `inner`, together with a shared pointer to
 * the shell, and drops the guard before calling the shell. Revisions taken under the guard order
 * the state and diagnostics events. The process flags and save-lock fields are read outside the
 * state lock.
 */
#include "state/app_state.h"

#include <fmt/format.h>

#include <utility>

#include "base/clock.h"
#include "records/json/pairing_json.h"
#include "records/json/snapshot_json.h"
#include "state/lock_discipline.h"
#include "state/pair_attempts.h"

namespace hv::state {

namespace {

// Pointer movements flood the diagnostics: past the first five events, one in twelve is shown.
constexpr std::uint64_t kAlwaysShownEvents = 5;
// With these values, events 1 to 5 are always shown. After that, a movement is shown only at
// counts 12, 24, 36 and so on.
constexpr std::uint64_t kMoveEventStride = 12;

// Both helpers assert the state lock is free before handing the payload to the shell; they differ
// only in calling emit or emit_newest.
void deliver(Shell& shell, std::string_view event, std::string payload) {
  expect_state_lock_free("an event emit");
  shell.emit(event, std::move(payload));
}

void deliver_newest(Shell& shell, std::string_view event, std::string payload) {
  expect_state_lock_free("an event emit");
  shell.emit_newest(event, std::move(payload));
}

// Returns the handle by value, so the shell stays alive after the read guard is released at the
// end of this statement.
std::shared_ptr<Shell> shell_of(const AppState& state) {
  return state.inner->read()->app_handle;
}

bool is_move_event(std::string_view text) {
  return text.starts_with("move") || text.starts_with("pad move");
}

std::string tray_tooltip_text(const StateInner& inner) {
  // Only the first device in the map's order is described. A known battery level of 80 on a
  // charging phone adds " • Pin 80% ⚡". An unknown charging state counts as not charging.
  const DeviceEntry* first = inner.devices.first();
  if (first == nullptr) return "Halvorantis - Đang chờ điện thoại...";
  const records::ConnectedDevice& phone = first->device;
  std::string battery;
  if (phone.battery_level) {
    battery =
        fmt::format(" • Pin {}%{}", *phone.battery_level, phone.is_charging.value_or(false) ? " ⚡" : "");
  }
  return fmt::format("Halvorantis • {}{}", phone.device_name, battery);
}

}  // namespace

AppState make_app_state(StateInner inner, base::TlsIdentity tls,
                        std::shared_ptr<const platform::PrivateFiles> files, bool saves_allowed,
                        std::shared_ptr<ProcessFlags> process) {
  // The StateStore, TLS identity and save lock are each wrapped in new shared owners. The
  // proven-address set starts empty.
  return AppState{
      .inner = std::make_shared<StateStore>(std::move(inner)),
      .tls = std::make_shared<const base::TlsIdentity>(std::move(tls)),
      .config_save_lock = std::make_shared<ConfigSaveLock>(std::move(files), saves_allowed),
      .process = std::move(process),
      .proven = std::make_shared<base::ProvenSources>(),
  };
}

namespace {

// Pairs a snapshot with the revision number that orders its delivery against other snapshots.
struct NumberedSnapshot {
  std::uint64_t number = 0;
  records::AppStateSnapshot snapshot;
};

// When a pause of pairing by PIN ends, as the page counts down to it: milliseconds since 1970, rounded up.
std::optional<std::int64_t> pin_pause_end(const PinBudget& budget) {
  // pin_pause_left measures on the steady clock; the result is moved onto wall-clock milliseconds
  // for the page. Rounding up means 1.2 ms left adds 2 ms, so the countdown never ends early.
  const auto left = pin_pause_left(budget, std::chrono::steady_clock::now());
  if (!left) return std::nullopt;
  return base::now_millis() + std::chrono::ceil<std::chrono::milliseconds>(*left).count();
}

NumberedSnapshot numbered_snapshot(const AppState& state) {
  NumberedSnapshot numbered;
  records::AppStateSnapshot& s = numbered.snapshot;
  {
    auto guard = state.inner->read();
    // The number is taken under the same read guard as the copy, so no write can land between
    // numbering and copying.
    numbered.number = state.inner->next_revision();
    s.revision = numbered.number;
    const StateInner& in = *guard;
    s.pairing = records::PairingInfo{
        .device_name = in.device_name,
        .ip = in.local_ip,
        .control_port = in.control_port,
        .pin = in.pin,
        .tls_fingerprint = in.tls_fingerprint,
        .qr_payload = records::write_qr_payload(records::QrPayload{
            .v = 1,
            .ip = in.local_ip,
            .port = in.control_port,
            .pin = in.pin,
            .name = in.device_name,
            .fp = in.tls_fingerprint,
        }),
        .pin_paused_until = pin_pause_end(in.pin_budget),
    };
    s.connected_devices.reserve(in.devices.size());
    // Devices are copied in the order the device map iterates them.
    for (const auto& [id, entry] : in.devices) s.connected_devices.push_back(entry.device);
    s.clipboard_sync_enabled = in.clipboard_sync_enabled;
    s.clipboard_history = in.clipboard_history;
    s.clipboard_files_detected = in.clipboard_files_detected;
    s.input_config = in.input_config;
    s.is_capturing = in.is_capturing;
    s.input_diagnostics = in.input_diagnostics;
    s.file_transfers = in.file_transfers;
    s.receive_dir = in.receive_dir;
    s.usb_status = in.usb_status;
    s.notifications = in.notifications;
    s.otps = in.otps;
    s.remote_fs = in.remote_fs;
    s.mirror_active = in.mirror_active;
    s.mirror_content_visible = in.mirror_content_visible;
    s.desktop_notifications_enabled = in.desktop_notifications_enabled;
    s.auto_purge_otp = in.auto_purge_otp;
    s.otp_purge_secs = in.otp_purge_secs;
    s.custom_macros = in.custom_macros;
    // The Google account is included only when present, and only as the view that records::view_of
    // makes of it.
    if (in.google_account) s.google_account = records::view_of(*in.google_account);
    s.google_signing_in = in.google_signing_in;
    s.lightweight_tray_mode = in.lightweight_tray_mode;
  }
  // The elevation probe may ask the system, so it runs outside the lock. The flags are read after the
  // number is taken: a flag stored before a higher-numbered snapshot was taken shows in that snapshot.
  s.is_elevated = state.process->is_elevated();
  s.uipi_blocked = state.process->injection_failed.load(std::memory_order_relaxed);
  s.clipboard_reach = state.process->clipboard_reach();
  s.settings_unsaved = state.config_save_lock->unsaved.load(std::memory_order_relaxed);
  s.data_folder_refused = state.config_save_lock->refused;
  return numbered;
}

}  // namespace

records::AppStateSnapshot snapshot(const AppState& state) {
  return numbered_snapshot(state).snapshot;
}

void emit_event(const AppState& state, std::string_view event, std::string payload_json) {
  if (std::shared_ptr<Shell> shell = shell_of(state)) deliver(*shell, event, std::move(payload_json));
}

void emit_state_updated(const AppState& state) {
  std::shared_ptr<Shell> shell = shell_of(state);
  if (!shell) return;
  NumberedSnapshot numbered = numbered_snapshot(state);
  // The history's pictures are most of a snapshot: they go beside the text, not in it, so the text stays
  // small and each window takes only those it lacks.
  records::SnapshotApart apart = records::write_snapshot_apart(numbered.snapshot);
  // The previews go into a shared pointer to const, so the shell can keep them as one shared
  // value.
  auto previews = std::make_shared<const platform::StatePreviews>(std::move(apart.previews));
  // Only the revision number decides whether this snapshot is sent. The callback moves the text
  // out, and it runs with the state lock free, as the assertion checks.
  state.inner->send_snapshot_in_order(numbered.number, [&] {
    expect_state_lock_free("an event emit");
    shell->emit_state(std::move(apart.text), std::move(previews));
  });
}

void Shell::emit_state(std::string text, std::shared_ptr<const platform::StatePreviews> previews) {
  // When previews are given, they are joined back into the text by with_previews; otherwise the
  // text is emitted unchanged.
  emit(kStateUpdatedEvent, previews ? records::with_previews(text, *previews) : std::move(text));
}

void set_capturing(const AppState& state, bool capturing) {
  state.inner->write()->is_capturing = capturing;
  emit_state_updated(state);
}

void set_usb_status(const AppState& state, records::UsbStatus status) {
  state.inner->write()->usb_status = std::move(status);
  emit_state_updated(state);
}

void set_clipboard_files_detected(const AppState& state, std::vector<std::string> paths) {
  state.inner->write()->clipboard_files_detected = std::move(paths);
  emit_state_updated(state);
}

void store_shell(const AppState& state, std::shared_ptr<Shell> shell) {
  state.inner->write()->app_handle = std::move(shell);
}

void drop_shell(const AppState& state) {
  // The handle is swapped into a local under the write guard, which ends with the statement. The
  // local is released at return, outside the lock, so a shell destroyed there never runs under the
  // state lock.
  std::shared_ptr<Shell> shell;
  state.inner->write()->app_handle.swap(shell);
}

void set_pin(const AppState& state, std::string pin) {
  auto inner = state.inner->write();
  inner->pin = std::move(pin);
  // Reset under the same guard as the PIN, so no reader sees the new PIN with the old budget.
  reset_pin_budget(inner->pin_budget);
}

std::optional<std::string> set_local_ip(const AppState& state, const std::string& ip) {
  auto inner = state.inner->write();
  if (inner->local_ip == ip) return std::nullopt;
  // With A kept and B given, B is stored and A is returned. Giving A again returns nothing and
  // writes nothing.
  return std::exchange(inner->local_ip, ip);
}

void set_input_hooks(const AppState& state, bool hook_installed, bool raw_input_ready, bool display_lost) {
  std::shared_ptr<Shell> shell;
  std::uint64_t revision = 0;
  records::InputDiagnostics shown;
  {
    auto guard = state.inner->write();
    records::InputDiagnostics& d = guard->input_diagnostics;
    d.hook_installed = hook_installed;
    d.raw_input_ready = raw_input_ready;
    d.display_lost = display_lost;
    // The flags are stored even without a shell; only the event is skipped, and no revision number
    // is used up.
    if (!guard->app_handle) return;
    shell = guard->app_handle;
    // The number and the copied diagnostics are taken under one guard, so the event carries the
    // number of the state it shows.
    revision = state.inner->next_revision();
    shown = d;
  }
  deliver_newest(*shell, kInputDiagnosticsUpdatedEvent,
                 records::write_input_diagnostics_event(shown, revision));
}

bool note_injection_result(const AppState& state, std::optional<bool> taken) {
  if (!taken) return false;
  const bool failed = !*taken;
  // exchange returns the previous flag. If the flag was false and the injection was refused,
  // failed is true and false != true answers true. The same refusal again answers false.
  return state.process->injection_failed.exchange(failed) != failed;
}

bool note_clipboard_lost(const AppState& state) {
  // Emits only when the reach actually changed, so repeated losses send nothing.
  if (!state.process->lose_clipboard()) return false;
  emit_state_updated(state);
  return true;
}

void record_input_event(const AppState& state, std::string text) {
  std::shared_ptr<Shell> shell;
  std::uint64_t revision = 0;
  records::InputDiagnostics shown;
  {
    auto guard = state.inner->write();
    records::InputDiagnostics& d = guard->input_diagnostics;
    ++d.events_sent;
    d.last_event = std::move(text);
    // events_sent counts every event, not just movements. A move arriving as the 6th event is
    // hidden, as the 12th it is shown. A non-move event at any count is shown.
    const bool throttled = d.events_sent > kAlwaysShownEvents && is_move_event(d.last_event) &&
                           d.events_sent % kMoveEventStride != 0;
    // Even a throttled event has already raised the count and replaced the text, so the next shown
    // event reports the true total.
    if (throttled || !guard->app_handle) return;
    shell = guard->app_handle;
    revision = state.inner->next_revision();
    shown = d;
  }
  deliver_newest(*shell, kInputDiagnosticsUpdatedEvent,
                 records::write_input_diagnostics_event(shown, revision));
}

void refresh_tray_tooltip(const AppState& state) {
  std::shared_ptr<Shell> shell;
  std::string text;
  {
    auto guard = state.inner->read();
    if (!guard->app_handle) return;
    shell = guard->app_handle;
    // The text is built under the read guard, and the tray call is made after the guard is
    // released.
    text = tray_tooltip_text(*guard);
  }
  expect_state_lock_free("a tray call");
  shell->set_tray_tooltip(kMainTrayId, text);
}

}  // namespace hv::state
