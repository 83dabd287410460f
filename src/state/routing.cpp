#include "state/routing.h"

#include <string>

#include "state/lock_discipline.h"

namespace hv::state {

namespace {

bool is_locked(const DeviceEntry& entry) {
  return entry.device.screen_locked.value_or(false);
}

// A phone's own edge when it has one, else the default edge.
const std::string& phone_edge(const records::InputConfig& config, const std::string& device_id) {
  if (!config.device_edges.empty()) {
    auto it = config.device_edges.find(device_id);
    if (it != config.device_edges.end()) return it->second;
  }
  return config.edge;
}

// Among the phones `matches` accepts: the first unlocked one when `skip_locked`, else (or when all are
// locked) the first one.
template <class Matches>
const std::string* first_phone(const DeviceMap& devices, bool skip_locked, Matches matches) {
  const std::string* first = nullptr;
  for (const auto& [id, entry] : devices) {
    if (!matches(id)) continue;
    if (!skip_locked || !is_locked(entry)) return &id;
    if (first == nullptr) first = &id;
  }
  return first;
}

}  // namespace

const DeviceEntry* input_target_phone(const StateInner& inner) {
  if (const auto& target = inner.input_config.target_device_id) {
    if (const DeviceEntry* entry = inner.devices.find(*target)) return entry;
  }
  return inner.devices.first();
}

bool send_to_target_phone(const AppState& state, const protocol::WireMessage& message) {
  // Encoded before the lock is taken. The read lock stays held while queuing so the phone cannot leave the
  // map meanwhile; try_send never waits, so that is short.
  auto frame = OutboxFrame::encode(message);
  if (!frame) return false;
  auto guard = state.inner->read();
  const DeviceEntry* target = input_target_phone(*guard);
  return target != nullptr && target->outbox.try_send(std::move(*frame));
}

void broadcast_to_phones(const AppState& state, const protocol::WireMessage& message,
                         std::optional<std::string_view> except) {
  // Encoded once, outside the lock; each phone's queue shares the same bytes.
  const auto frame = OutboxFrame::encode(message);
  if (!frame) return;
  auto guard = state.inner->read();
  for (const auto& [id, entry] : guard->devices) {
    if (except && id == *except) continue;
    entry.outbox.try_send(*frame);
  }
}

void sync_input_routing(const AppState& state, InputSharing& input) {
  records::InputConfig config;
  bool any_connected = false;
  std::uint8_t all_edges = 0;
  std::uint8_t active_edges = 0;
  bool target_locked = false;
  {
    auto guard = state.inner->read();
    const StateInner& in = *guard;
    for (const auto& [id, entry] : in.devices) {
      const std::uint8_t bit = edge_mask_bit(edge_from_name(phone_edge(in.input_config, id)));
      all_edges |= bit;
      if (!is_locked(entry)) active_edges |= bit;
    }
    const DeviceEntry* target = input_target_phone(in);
    target_locked = target != nullptr && is_locked(*target);
    config = in.input_config;
    any_connected = !in.devices.empty();
  }
  expect_state_lock_free("a call into input sharing");
  input.apply_input_routing(config, any_connected, all_edges, active_edges, target_locked);
}

void select_target_for_edge(const AppState& state, ScreenEdge crossed, bool skip_locked) {
  if (crossed == ScreenEdge::none) return;
  // The settings hold edges by name.
  const std::string_view edge = edge_name(crossed);
  auto guard = state.inner->write();
  StateInner& in = *guard;
  const auto& own_edges = in.input_config.device_edges;
  const std::string* chosen = nullptr;
  if (!own_edges.empty()) {
    chosen = first_phone(in.devices, skip_locked, [&](const std::string& id) {
      auto it = own_edges.find(id);
      return it != own_edges.end() && it->second == edge;
    });
  }
  if (chosen == nullptr && in.input_config.edge == edge) {
    chosen =
        first_phone(in.devices, skip_locked, [&](const std::string& id) { return !own_edges.contains(id); });
    if (chosen == nullptr && !in.devices.empty()) chosen = &in.devices.begin()->first;
  }
  if (chosen != nullptr) in.input_config.target_device_id = *chosen;
}

}  // namespace hv::state
