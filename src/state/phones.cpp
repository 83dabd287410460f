/*
 * Adds phones, records the token a phone was trusted with, and folds status reports into device
 * entries, each under the state's write lock.
 */
#include "state/phones.h"

#include <utility>

#include "state/pair_attempts.h"

namespace hv::state {

bool connect_phone(const AppState& state, std::string device_id, DeviceEntry entry) {
  auto inner = state.inner->write();
  const bool bridge_active = inner->usb_status.bridge_active;
  // An entry already under this id is replaced; the bridge flag was read under the same lock.
  inner->devices.insert_or_assign(std::move(device_id), std::move(entry));
  return bridge_active;
}

void trust_phone(const AppState& state, const std::string& peer_ip, const std::string& device_id,
                 std::string token) {
  auto inner = state.inner->write();
  const auto replaced = trust_phone(*inner, peer_ip, device_id, std::move(token));
  // A replaced token's mark is forgotten under the same lock, so the addresses it proved lose
  // standing.
  if (replaced && state.proven) state.proven->forget(*replaced);
}

std::optional<std::string> trust_phone(StateInner& inner, const std::string& peer_ip,
                                       const std::string& device_id, std::string token) {
  forget_pair_failures(inner.pair_attempts, peer_ip);
  // operator[] gives a new phone an empty token, which counts as nothing replaced; an unchanged
  // token replaces nothing either.
  std::string& trusted = inner.trusted_tokens[device_id];
  std::optional<std::string> replaced;
  if (!trusted.empty() && trusted != token) replaced = base::ProvenSources::token_mark(trusted);
  trusted = std::move(token);
  return replaced;
}

PhoneStatusChange update_phone_status(const AppState& state, const std::string& device_id,
                                      const protocol::DeviceStatus& status) {
  PhoneStatusChange out;
  auto inner = state.inner->write();
  auto* entry = inner->devices.find(device_id);
  // An unknown device id answers the default change.
  if (entry == nullptr) return out;
  auto& device = entry->device;
  const auto before = device;
  device.battery_level = status.battery_level;
  device.is_charging = status.is_charging;
  // Battery and charging are always taken; each readiness flag and the lock state only when the
  // report's field tests true.
  if (status.accessibility_ready) device.accessibility_ready = status.accessibility_ready;
  if (status.ime_ready) device.ime_ready = status.ime_ready;
  if (status.notification_ready) device.notification_ready = status.notification_ready;
  if (status.screen_locked) device.screen_locked = status.screen_locked;
  if (!status.device_name.empty()) device.device_name = status.device_name;
  out.changed = device != before;
  out.lock_changed = device.screen_locked != before.screen_locked;
  out.name = device.device_name;
  out.locked = device.screen_locked;
  return out;
}

}  // namespace hv::state
