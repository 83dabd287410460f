/*
 * Lists the network interfaces with their IPv4 addresses from getifaddrs, and names the interfaces
 * that carry a default route by reading /proc/net/route.
 */
#include "platform/linux/linux_network_adapters.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/linux/proc_net_route.h"

namespace hv::platform {

std::optional<std::vector<NetworkAdapter>> LinuxNetworkAdapters::adapters() const {
  ifaddrs* head = nullptr;
  // A failed getifaddrs gives none, which tells the caller something other than an empty adapter
  // list.
  if (getifaddrs(&head) != 0) return std::nullopt;
  std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(head, &freeifaddrs);

  // getifaddrs yields one entry per address; adapters keep the order of their first entry.
  std::vector<NetworkAdapter> result;
  for (const ifaddrs* entry = head; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr) continue;
    std::string name(entry->ifa_name);
    auto it = std::find_if(result.begin(), result.end(), [&](const auto& a) { return a.id == name; });
    // The adapter is added on its first entry even when that entry has no IPv4 address, so an
    // interface with only IPv6 addresses still appears, with an empty ipv4 list.
    if (it == result.end()) {
      result.push_back(NetworkAdapter{.id = name, .friendly_name = name, .ipv4 = {}});
      it = std::prev(result.end());
    }
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    sockaddr_in address;
    // The family check above makes this entry a sockaddr_in; it is copied out rather than read
    // through a cast pointer.
    std::memcpy(&address, entry->ifa_addr, sizeof address);
    Ipv4Octets octets;
    std::memcpy(octets.data(), &address.sin_addr.s_addr, octets.size());  // network order: first octet first
    it->ipv4.push_back(octets);
  }
  return result;
}

std::vector<std::string> LinuxNetworkAdapters::default_route_interfaces() const {
  std::ifstream file("/proc/net/route");
  // An unreadable route table gives no interfaces.
  if (!file) return {};
  std::ostringstream text;
  text << file.rdbuf();
  return parse_default_route_interfaces(text.str());
}

}  // namespace hv::platform
