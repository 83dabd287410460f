/*
 * Lists adapters by walking the getifaddrs list once and merging entries that share an interface
 * name into one adapter. That adapter gathers each IPv4 address with its prefix length.
 * Default-route interfaces come from parsing /proc/net/route, and an unreadable file gives an
 * empty list.
 */
#include "platform_linux/linux_network_adapters.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "base/close_on_exec.h"
#include "platform_linux/proc_net_route.h"

namespace hv::platform {

std::optional<std::vector<NetworkAdapter>> LinuxNetworkAdapters::adapters() const {
  ifaddrs* head = nullptr;
  if (getifaddrs(&head) != 0) return std::nullopt;
  // Frees the list when the method returns; the adapters keep their own copies of the names.
  std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(head, &freeifaddrs);

  // getifaddrs yields one entry per address; adapters keep the order of their first entry.
  std::vector<NetworkAdapter> result;
  for (const ifaddrs* entry = head; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr) continue;
    std::string name(entry->ifa_name);
    auto it = std::find_if(result.begin(), result.end(), [&](const auto& a) { return a.id == name; });
    if (it == result.end()) {
      result.push_back(NetworkAdapter{
          .id = name, .friendly_name = name, .ipv4 = {}, .ipv4_prefix = {}, .loopback = false});
      it = std::prev(result.end());
    }
    // An adapter counts as loopback if any one of its entries carries the flag.
    if (entry->ifa_flags & IFF_LOOPBACK) it->loopback = true;
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    sockaddr_in address;
    std::memcpy(&address, entry->ifa_addr, sizeof address);
    Ipv4Octets octets;
    std::memcpy(octets.data(), &address.sin_addr.s_addr, octets.size());  // network order: first octet first
    it->ipv4.push_back(octets);
    // When no IPv4 netmask accompanies the address, 24 is assumed.
    std::uint8_t prefix = 24;
    if (entry->ifa_netmask != nullptr && entry->ifa_netmask->sa_family == AF_INET) {
      sockaddr_in mask;
      std::memcpy(&mask, entry->ifa_netmask, sizeof mask);
      prefix = static_cast<std::uint8_t>(std::popcount(mask.sin_addr.s_addr));
    }
    // Stays index-aligned with ipv4: prefix i belongs to address i.
    it->ipv4_prefix.push_back(prefix);
  }
  return result;
}

std::vector<std::string> LinuxNetworkAdapters::default_route_interfaces() const {
  auto text = base::read_file("/proc/net/route");
  if (!text) return {};
  return parse_default_route_interfaces(*text);
}

}  // namespace hv::platform
