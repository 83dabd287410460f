#pragma once

// The connected phones: a phone's arrival, its trust and the status it reports (its leaving is in
// phone_removal.h). Each operation takes the state lock itself, unless it is handed the StateInner of the
// caller's guard, and emits nothing; the caller announces the change.

#include <optional>
#include <string>

#include "protocol/wire_message.h"
#include "state/app_state.h"
#include "state/device_map.h"

namespace hv::state {

// Keeps the phone's entry, in place of any earlier one of its id. Answers whether the USB bridge was
// active at that moment.
bool connect_phone(const AppState& state, std::string device_id, DeviceEntry entry);

// Trusts the phone with `token` from now on and forgets the failed pairings of its address. The addresses
// that a token it replaces (a phone paired again) proved lose their standing under the same lock: the old
// token is no longer trusted, so its proofs no longer count.
void trust_phone(const AppState& state, const std::string& peer_ip, const std::string& device_id,
                 std::string token);
// The same under the caller's write guard, for the pairing decision, which trusts in the critical section
// that judged the PIN; the caller forgets the addresses of the token replaced, whose mark
// (base::ProvenSources::token_mark) this answers, before it lets the guard go.
[[nodiscard]] std::optional<std::string> trust_phone(StateInner& inner, const std::string& peer_ip,
                                                     const std::string& device_id, std::string token);

struct PhoneStatusChange {
  bool changed = false;       // anything the windows show
  bool lock_changed = false;  // whether the screen is locked
  std::string name;
  std::optional<bool> locked;
};

// Takes a status report into the phone's entry: battery and charging always, the readiness flags and
// the screen lock when reported, the name when not empty. No such phone: no change.
PhoneStatusChange update_phone_status(const AppState& state, const std::string& device_id,
                                      const protocol::DeviceStatus& status);

}  // namespace hv::state
