/*
 * Decides which senders get a discovery reply and how often. adapter_subnets collects the PC's own
 * IPv4 networks. is_neighbour accepts fixed local and private ranges or those networks. ReplyRate
 * keeps per-address counts in a map, with a deque in insertion order, so both expiry and overflow
 * remove entries from the front.
 */
#include "discovery/reply_gate.h"

#include <algorithm>

namespace hv::discovery {
namespace {

namespace ip = boost::asio::ip;

bool within(const ip::address_v4& address, const ip::address_v4& network, unsigned prefix) {
  if (prefix == 0) return true;
  // Prefix 24 gives mask 0xffffff00, and 32 or more gives all ones. Prefix 0 is handled above
  // because shifting a 32-bit value by 32 is undefined.
  const std::uint32_t mask = prefix >= 32 ? 0xffffffffu : ~(0xffffffffu >> prefix);
  return (address.to_uint() & mask) == (network.to_uint() & mask);
}

bool is_neighbour_v4(const ip::address_v4& source, const std::vector<Subnet>& subnets) {
  struct Range {
    ip::address_v4 network;
    unsigned prefix;
  };
  static const Range kNear[] = {
      {ip::make_address_v4("127.0.0.0"), 8},    {ip::make_address_v4("169.254.0.0"), 16},
      {ip::make_address_v4("10.0.0.0"), 8},     {ip::make_address_v4("172.16.0.0"), 12},
      {ip::make_address_v4("192.168.0.0"), 16}, {ip::make_address_v4("100.64.0.0"), 10},
  };
  if (std::ranges::any_of(kNear, [&](const Range& r) { return within(source, r.network, r.prefix); }))
    return true;
  return std::ranges::any_of(subnets, [&](const Subnet& s) { return within(source, s.address, s.prefix); });
}

}  // namespace

std::vector<Subnet> adapter_subnets(const std::vector<platform::NetworkAdapter>& adapters) {
  std::vector<Subnet> subnets;
  for (const auto& adapter : adapters) {
    if (adapter.loopback) continue;
    for (std::size_t i = 0; i < adapter.ipv4.size(); ++i) {
      // A missing prefix entry counts as 24. Prefixes outside 8..32 are skipped.
      const std::uint8_t prefix = i < adapter.ipv4_prefix.size() ? adapter.ipv4_prefix[i] : 24;
      if (prefix < 8 || prefix > 32) continue;
      const Subnet subnet{ip::address_v4(adapter.ipv4[i]), prefix};
      if (std::ranges::find(subnets, subnet) == subnets.end()) subnets.push_back(subnet);
    }
  }
  return subnets;
}

bool is_neighbour(const ip::address& source, const std::vector<Subnet>& subnets) {
  if (source.is_v4()) return is_neighbour_v4(source.to_v4(), subnets);
  const ip::address_v6 v6 = source.to_v6();
  if (v6.is_v4_mapped()) return is_neighbour_v4(ip::make_address_v4(ip::v4_mapped, v6), subnets);
  const auto bytes = v6.to_bytes();
  return v6.is_loopback() || v6.is_link_local() || (bytes[0] & 0xfe) == 0xfc;  // fc00::/7
}

bool ReplyRate::allow(const ip::address& address, std::chrono::steady_clock::time_point now) {
  // An address whose window has ended counts from nothing again, so it may as well be forgotten.
  while (!order_.empty() && now - counts_.at(order_.front()).since >= window_) forget_oldest();
  auto it = counts_.find(address);
  if (it == counts_.end()) {
    // Entries are added only here and removed only from the front, so order_ and counts_ always
    // hold the same addresses.
    if (counts_.size() >= kAddresses) forget_oldest();
    it = counts_.emplace(address, Count{now, 0}).first;
    order_.push_back(address);
  }
  if (it->second.replies >= kRepliesPerWindow) return false;
  ++it->second.replies;
  return true;
}

void ReplyRate::forget_oldest() {
  counts_.erase(order_.front());
  order_.pop_front();
}

}  // namespace hv::discovery
