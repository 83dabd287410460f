#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/device.h"
#include "state/outbox.h"

namespace hv::state {

// A connected phone's entry in the device map.
struct DeviceEntry {
  std::string connection_id;  // version-4 UUID of the control connection that registered the entry
  records::ConnectedDevice device;
  // The only long-lived sending handle of the phone's queue: dropping the entry closes the queue, which
  // ends the connection's writer and so the connection.
  OutboxSender outbox;
};

// Failed pairings of one peer address.
struct PairAttempt {
  std::uint32_t failures = 0;  // saturates
  std::chrono::steady_clock::time_point last_failure{};
};

// Connected phones by device id, in the order they were first registered. "The first phone" of the
// routing rules is the front of this order; it changes only when the map does.
class DeviceMap {
 public:
  using value_type = std::pair<std::string, DeviceEntry>;
  using const_iterator = std::vector<value_type>::const_iterator;
  using iterator = std::vector<value_type>::iterator;

  DeviceEntry* find(std::string_view device_id);
  const DeviceEntry* find(std::string_view device_id) const;

  // Stores `entry` under `device_id`. An entry already there is replaced in place, keeping its position;
  // its sending handle goes, which ends that older connection.
  void insert_or_assign(std::string device_id, DeviceEntry entry);

  // Removes the entry of `device_id`; answers whether there was one. Its queue closes.
  bool erase(std::string_view device_id);

  // Removes the entry of `device_id` only while it still belongs to connection `connection_id`.
  bool erase_if_connection(std::string_view device_id, std::string_view connection_id);

  const DeviceEntry* first() const { return entries_.empty() ? nullptr : &entries_.front().second; }
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }

 private:
  // A handful of phones at most: a vector keeps the order and scans quickly.
  std::vector<value_type> entries_;
};

}  // namespace hv::state
