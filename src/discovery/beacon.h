#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/lan_address.h"
#include "platform/network_adapters.h"

namespace hv::discovery {

// The PC's announcement on the local network: one UDP datagram holding this record as compact JSON.
struct DiscoveryBeacon {
  std::string type = "beacon";
  std::string app = "Halvorantis";
  std::uint32_t version = 1;
  std::string device_id{};
  std::string device_name{};
  std::string platform = "windows";  // what phones expect of this PC, whatever it runs on
  std::string ip{};
  std::uint16_t control_port = 0;
  std::string tls_fingerprint{};
  std::optional<std::string> account_tag{};  // left out of the JSON while no account is linked

  bool operator==(const DiscoveryBeacon&) const = default;
};

// The beacon's compact JSON text, keys in declaration order.
std::string write_discovery_beacon(const DiscoveryBeacon& beacon);

// The largest request read: a datagram longer than this is ignored, not read in part.
inline constexpr std::size_t kMaxRequestBytes = 2048;

// Whether a datagram asks for a beacon: valid UTF-8 holding both the quoted marker "discover" (with its
// double quotes) and the product name, compared byte for byte. Nothing else of it is read.
bool is_discovery_request(std::span<const std::uint8_t> datagram);

// The address a reply to an IPv4 sender carries: the first LAN address whose first three octets are the
// sender's; none when no LAN address shares them (the beacon then carries the state's address).
std::optional<std::string> reply_address_for(const platform::Ipv4Octets& sender,
                                             const std::vector<base::LanAddress>& lan);

}  // namespace hv::discovery
