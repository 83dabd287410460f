#include "base/lan_address.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "base/unicode.h"

namespace hv::base {
namespace {

using platform::Ipv4Octets;

// Substrings of the friendly names that virtual switches, VPNs and container networks get on Windows.
constexpr std::array<std::string_view, 14> kVirtualNameParts = {
    "vethernet", "wsl",       "hyper-v", "docker", "virtualbox", "vmware",   "tailscale",
    "zerotier",  "wireguard", "wintun",  "warp",   "openvpn",    "nordlynx", "wi-fi direct"};

// Interface names of the same kinds on Linux (where the friendly name is the interface name), so that
// phones get the real LAN address and not a container bridge's.
constexpr std::array<std::string_view, 10> kVirtualNamePrefixes = {"docker",  "br-", "veth", "virbr", "vmnet",
                                                                   "vboxnet", "tun", "tap",  "wg",    "zt"};

std::string dotted(const Ipv4Octets& o) {
  return fmt::format("{}.{}.{}.{}", o[0], o[1], o[2], o[3]);
}

bool is_private(const Ipv4Octets& o) {
  return o[0] == 10 || (o[0] == 172 && (o[1] & 0xf0) == 16) || (o[0] == 192 && o[1] == 168);
}

bool qualifies(const Ipv4Octets& o, const platform::NetworkAdapter& adapter) {
  if (o[0] == 127 || (o[0] == 169 && o[1] == 254)) return false;
  return !is_virtual_adapter(adapter.friendly_name);
}

// Qualifying addresses in listing order (repeats included).
std::vector<Ipv4Octets> qualifying(const std::vector<platform::NetworkAdapter>& list) {
  std::vector<Ipv4Octets> found;
  for (const auto& adapter : list) {
    for (const auto& address : adapter.ipv4) {
      if (qualifies(address, adapter)) found.push_back(address);
    }
  }
  return found;
}

std::optional<Ipv4Octets> default_route_address(
    const platform::NetworkAdapters& adapters,
    const std::optional<std::vector<platform::NetworkAdapter>>& list) {
  if (!list) return std::nullopt;
  auto routes = adapters.default_route_interfaces();
  for (const auto& adapter : *list) {
    if (adapter.ipv4.empty()) continue;
    if (std::find(routes.begin(), routes.end(), adapter.id) != routes.end()) return adapter.ipv4.front();
  }
  return std::nullopt;
}

}  // namespace

bool is_virtual_adapter(std::string_view name) {
  const std::string lowered = to_lower_full(name);
  for (auto part : kVirtualNameParts) {
    if (lowered.find(part) != std::string::npos) return true;
  }
  for (auto prefix : kVirtualNamePrefixes) {
    if (lowered.starts_with(prefix)) return true;
  }
  return false;
}

std::string pick_local_ipv4(const platform::NetworkAdapters& adapters) {
  const auto list = adapters.adapters();
  if (list) {
    const auto found = qualifying(*list);
    auto private_one = std::find_if(found.begin(), found.end(), is_private);
    if (private_one != found.end()) return dotted(*private_one);
    if (!found.empty()) return dotted(found.front());
  }
  // The default route's adapter is taken as it is, virtual or not: it is how this PC reaches the network.
  if (auto fallback = default_route_address(adapters, list)) return dotted(*fallback);
  return "127.0.0.1";
}

std::vector<LanAddress> list_lan_ipv4(const platform::NetworkAdapters& adapters) {
  const auto list = adapters.adapters();
  if (!list) return {};
  std::vector<LanAddress> result;
  std::vector<Ipv4Octets> seen;
  for (const auto& address : qualifying(*list)) {
    if (std::find(seen.begin(), seen.end(), address) != seen.end()) continue;
    seen.push_back(address);
    Ipv4Octets broadcast = address;
    broadcast[3] = 255;
    result.push_back(LanAddress{.address = dotted(address), .broadcast = dotted(broadcast)});
  }
  return result;
}

}  // namespace hv::base
