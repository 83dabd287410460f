#pragma once

// The settings the user changes and the settings file keeps: the switches, the input configuration, the
// macro deck and the Google account. The one place that changes them. Each operation takes the state lock
// itself and neither saves nor emits; the caller saves (persist_config) and announces the change.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records/custom_macro.h"
#include "records/google_account.h"
#include "records/input_config.h"
#include "state/app_state.h"

namespace hv::state {

// The four on/off settings.
enum class Switch { LightweightTrayMode, ClipboardSync, DesktopNotifications, AutoPurgeOtp };

void set_switch(const AppState& state, Switch which, bool on);
bool switch_on(const AppState& state, Switch which);

void set_input_config(const AppState& state, records::InputConfig config);

// Gives the phone its own edge, or with "default" lets it follow the common edge again.
void set_device_edge(const AppState& state, std::string device_id, std::string edge);

void set_custom_macros(const AppState& state, std::vector<records::CustomMacro> macros);
std::vector<records::CustomMacro> custom_macros(const AppState& state);

// A sign-in started: the windows show it waiting.
void begin_google_sign_in(const AppState& state);

// Ends the wait of the sign-in for which `still_own()` holds under the lock (a cancel, sign-out or newer
// sign-in has already cleared the flag or owns it now); answers whether it did. With an account, the
// account is kept whichever sign-in owns the flag.
template <class StillOwn>
bool end_google_sign_in(const AppState& state, StillOwn&& still_own,
                        std::optional<records::GoogleAccount> account = std::nullopt) {
  auto inner = state.inner->write();
  if (account) inner->google_account = std::move(*account);
  if (!std::forward<StillOwn>(still_own)()) return false;
  inner->google_signing_in = false;
  return true;
}

// The user cancelled the sign-in.
void cancel_google_sign_in(const AppState& state);

// Forgets the account and ends any sign-in's wait.
void forget_google_account(const AppState& state);

}  // namespace hv::state
