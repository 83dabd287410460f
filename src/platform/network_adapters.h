#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hv::platform {

// An IPv4 address, most significant octet first.
using Ipv4Octets = std::array<std::uint8_t, 4>;

struct NetworkAdapter {
  // Identifies the adapter in default_route_interfaces().
  std::string id;
  // The name users see for the connection ("Wi-Fi", "Ethernet 2", or an interface name such as "eth0").
  std::string friendly_name;
  // Unicast IPv4 addresses in the order the system reports them.
  std::vector<Ipv4Octets> ipv4;
  // The prefix length of each address of `ipv4`, in the same order; an address without one (a system that
  // does not tell) is taken as a /24.
  std::vector<std::uint8_t> ipv4_prefix;
  // The loopback interface: its addresses, whatever they are, lead to no network.
  bool loopback = false;
};

// The PC's network adapters and the IPv4 default routes.
class NetworkAdapters {
 public:
  virtual ~NetworkAdapters() = default;

  // Every adapter in the order the system reports them. Empty optional: the adapters cannot be listed.
  virtual std::optional<std::vector<NetworkAdapter>> adapters() const = 0;

  // Ids of the adapters that carry an IPv4 default route (destination 0.0.0.0), in routing-table order.
  virtual std::vector<std::string> default_route_interfaces() const = 0;
};

}  // namespace hv::platform
