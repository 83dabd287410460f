#pragma once

// What both ways a phone leaves the state have in common: its connection ending, and the user disconnecting
// it.

#include <string>

#include "state/app_state.h"
#include "state/input_sharing.h"

namespace hv::state {

// How far a removal resets the mirror of the phone that goes.
enum class MirrorReset {
  // The user's disconnect: the cached key frame stays, and so does whether the mirrored app shows.
  KeepPicture,
  // The connection's end: the cached key frame goes too, and the mirror counts as visible again.
  Everything,
};

// Under the state's write lock, after the caller took the phone's entry out (`removed`: false for a
// connection whose entry a newer one of the same phone replaced): clears the input target and the mirror the
// phone held, and, with no phone left, the mirror and the phone folder view. Answers whether capture must
// end.
bool clear_what_the_phone_held(StateInner& inner, const std::string& device_id, bool removed,
                               MirrorReset reset);

// The connection's end: takes the phone's entry out unless a newer connection of the same phone replaced
// it, then clears what it held (MirrorReset::Everything), all under one lock. Answers whether capture must
// end.
bool remove_phone_connection(const AppState& state, const std::string& device_id,
                             const std::string& connection_id);

// The user's disconnect: drops the phone's entry, which closes its queue (its writer ends and its
// connection closes), and clears what the id held even when no phone with it is connected (a target kept
// from before), and makes the addresses its token proved lose their standing (until the token proves one
// again), all under one lock, so no task sees the phone gone while it is still the target or mirrored, and
// no proof that lands after the phone is gone is forgotten. Answers whether capture must end.
bool disconnect_phone(const AppState& state, const std::string& device_id);

// Once the lock is released: ends capture when asked, hands the routing to input sharing, refreshes the tray
// tooltip and emits the snapshot.
void finish_phone_removal(const AppState& state, InputSharing& input, bool release_capture);

}  // namespace hv::state
