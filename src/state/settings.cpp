/*
 * Applies setting changes to StateInner, each under one write or read of the state lock. A switch
 * is reached through a member pointer chosen by its enum value, so setting and reading share one
 * mapping.
 */
#include "state/settings.h"

namespace hv::state {

namespace {

// Maps each switch to its member of StateInner; for example, ClipboardSync gives
// clipboard_sync_enabled, which is applied with .* to the guarded value.
bool StateInner::*switch_field(Switch which) {
  switch (which) {
    case Switch::LightweightTrayMode:
      return &StateInner::lightweight_tray_mode;
    case Switch::ClipboardSync:
      return &StateInner::clipboard_sync_enabled;
    case Switch::DesktopNotifications:
      return &StateInner::desktop_notifications_enabled;
    case Switch::AutoPurgeOtp:
      return &StateInner::auto_purge_otp;
  }
  return &StateInner::auto_purge_otp;  // not reached: every switch is named above
}

}  // namespace

void set_switch(const AppState& state, Switch which, bool on) {
  auto inner = state.inner->write();
  (*inner).*switch_field(which) = on;
}

bool switch_on(const AppState& state, Switch which) {
  auto inner = state.inner->read();
  return (*inner).*switch_field(which);
}

void set_input_config(const AppState& state, records::InputConfig config) {
  state.inner->write()->input_config = std::move(config);
}

void set_device_edge(const AppState& state, std::string device_id, std::string edge) {
  auto inner = state.inner->write();
  auto& edges = inner->input_config.device_edges;
  // Any text other than "default" is stored as given; nothing checks here that it names an edge.
  if (edge == "default") {
    edges.erase(device_id);
  } else {
    edges.insert_or_assign(std::move(device_id), std::move(edge));
  }
}

void set_custom_macros(const AppState& state, std::vector<records::CustomMacro> macros) {
  state.inner->write()->custom_macros = std::move(macros);
}

std::vector<records::CustomMacro> custom_macros(const AppState& state) {
  // Returns a copy of the list, taken while the read lock is held.
  return state.inner->read()->custom_macros;
}

void begin_google_sign_in(const AppState& state) {
  state.inner->write()->google_signing_in = true;
}

void cancel_google_sign_in(const AppState& state) {
  state.inner->write()->google_signing_in = false;
}

void forget_google_account(const AppState& state) {
  auto inner = state.inner->write();
  inner->google_account.reset();
  inner->google_signing_in = false;
}

}  // namespace hv::state
