#pragma once

// Sending to phones and choosing the input target phone. Sends never wait: a phone whose queue is full
// (by message count or by bytes) or closed loses that message, silently.

#include <cstdint>
#include <optional>
#include <string_view>

#include "protocol/wire_message.h"
#include "state/app_state.h"
#include "state/input_sharing.h"
#include "state/screen_edge.h"

namespace hv::state {

// The phone input goes to: the one `targetDeviceId` names when it is connected, else the first phone;
// none when no phone is connected.
const DeviceEntry* input_target_phone(const StateInner& inner);

// Queues the message for the input target phone. True when a queue took it.
bool send_to_target_phone(const AppState& state, const protocol::WireMessage& message);

// Queues the message for every phone but `except` (a device id); it is encoded once and the queues share
// the frame.
void broadcast_to_phones(const AppState& state, const protocol::WireMessage& message,
                         std::optional<std::string_view> except = std::nullopt);

// Hands the input settings, the connected phones' edge masks and whether the target phone is locked to
// input sharing (after releasing the lock).
void sync_input_routing(const AppState& state, InputSharing& input);

// After the pointer crossed (or a drag reached) `edge`: makes the phone that owns the edge the target.
// Phones bound to the edge by their own entry come first (unlocked ones first when `skip_locked`), then,
// when the default edge is this edge, the phones without an entry, then any phone. Nothing changes when
// no phone owns the edge (or the edge is none). Nothing is emitted or saved.
void select_target_for_edge(const AppState& state, ScreenEdge edge, bool skip_locked);

}  // namespace hv::state
