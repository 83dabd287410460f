#pragma once

#include <string>
#include <vector>

#include "base/lan_address.h"
#include "discovery/reply_gate.h"
#include "platform/network_adapters.h"

namespace hv::discovery {

// The PC's LAN addresses as read at one moment: the address phones should use, every qualifying address
// with its broadcast address, and the networks of all its adapters but loopback.
struct LanSnapshot {
  std::string local_ip;
  std::vector<base::LanAddress> lan;
  std::vector<Subnet> subnets;

  bool operator==(const LanSnapshot&) const = default;
};

// Lists the adapters once, and the default routes only when the choice of address needs them. Blocking:
// the system's listing can take a while, so this runs off the I/O threads.
LanSnapshot read_lan_snapshot(const platform::NetworkAdapters& adapters);

}  // namespace hv::discovery
