/*
 * Keeps connected phones in a vector of id and entry pairs, searched one by one, so the order of
 * registration survives. insert_or_assign replaces an entry in place, and erase shifts the rest
 * down, leaving first() as the earliest phone still registered.
 */
#include "state/device_map.h"

#include <algorithm>

namespace hv::state {

DeviceEntry* DeviceMap::find(std::string_view device_id) {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const value_type& e) { return e.first == device_id; });
  return it == entries_.end() ? nullptr : &it->second;
}

const DeviceEntry* DeviceMap::find(std::string_view device_id) const {
  // The non-const find only reads entries_, so the const overload reuses it through const_cast.
  return const_cast<DeviceMap*>(this)->find(device_id);
}

void DeviceMap::insert_or_assign(std::string device_id, DeviceEntry entry) {
  if (DeviceEntry* existing = find(device_id)) {
    *existing = std::move(entry);
    return;
  }
  entries_.emplace_back(std::move(device_id), std::move(entry));
}

bool DeviceMap::erase(std::string_view device_id) {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const value_type& e) { return e.first == device_id; });
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

bool DeviceMap::erase_if_connection(std::string_view device_id, std::string_view connection_id) {
  const DeviceEntry* entry = find(device_id);
  // Once insert_or_assign gives an id to a newer connection, the older connection's removal finds
  // another connection_id here and leaves the new entry.
  if (entry == nullptr || entry->connection_id != connection_id) return false;
  return erase(device_id);
}

}  // namespace hv::state
