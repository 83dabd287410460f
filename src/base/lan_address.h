#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/network_adapters.h"

namespace hv::base {

// One LAN address of the PC and where its subnet's broadcasts go.
struct LanAddress {
  std::string address;    // dotted IPv4
  std::string broadcast;  // the address with its last octet set to 255 (a /24 is assumed)

  bool operator==(const LanAddress&) const = default;
};

// True when the adapter name marks a virtual, tunnel or container adapter.
bool is_virtual_adapter(std::string_view name);

// The address phones should use: the first qualifying address (IPv4, not loopback, not link-local, not on
// a virtual adapter) in a private range, else the first qualifying one, else the first address of the
// first adapter carrying a default route, else "127.0.0.1". Never empty.
std::string pick_local_ipv4(const platform::NetworkAdapters& adapters);

// Every distinct qualifying address in listing order, with its broadcast address; empty when the
// adapters cannot be listed.
std::vector<LanAddress> list_lan_ipv4(const platform::NetworkAdapters& adapters);

}  // namespace hv::base
