#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/network_adapters.h"

namespace hv::discovery {

// One IPv4 network the PC is on.
struct Subnet {
  boost::asio::ip::address_v4 address;
  std::uint8_t prefix = 24;

  bool operator==(const Subnet&) const = default;
};

// The networks of every adapter but the loopback one (whose extra addresses lead nowhere). A prefix shorter
// than 8 is left out: it would make much of the Internet a neighbour.
std::vector<Subnet> adapter_subnets(const std::vector<platform::NetworkAdapter>& adapters);

// Whether a request from `source` may be answered: a reply is about twelve times the size of a request and
// goes wherever the datagram says it came from, so only neighbours get one: loopback, link-local, the
// private ranges (10/8, 172.16/12, 192.168/16, 100.64/10, fc00::/7), or one of `subnets`.
bool is_neighbour(const boost::asio::ip::address& source, const std::vector<Subnet>& subnets);

// At most kRepliesPerWindow replies to one address in each `window` (a second), counted from its first
// reply: a phone asks once in a while, and a forged sender must not turn the PC into a steady stream.
class ReplyRate {
 public:
  static constexpr int kRepliesPerWindow = 4;
  // Addresses counted at once. A new address is always counted: when the table is full the address counted
  // longest ago is forgotten, so forged senders that fill it cannot keep a phone that asks for the first
  // time from an answer. To stream at one address a sender must then forge this many others in between.
  static constexpr std::size_t kAddresses = 1024;

  explicit ReplyRate(std::chrono::steady_clock::duration window = std::chrono::seconds(1))
      : window_(window) {}

  // Counts a reply to `address` at `now` (which never goes back) when one is allowed.
  bool allow(const boost::asio::ip::address& address, std::chrono::steady_clock::time_point now);

 private:
  struct Count {
    std::chrono::steady_clock::time_point since;
    int replies = 0;
  };
  void forget_oldest();

  std::chrono::steady_clock::duration window_;
  std::unordered_map<boost::asio::ip::address, Count> counts_;
  // The addresses of `counts_` in the order they were counted, so by `since`: a window ends first for the
  // front.
  std::deque<boost::asio::ip::address> order_;
};

}  // namespace hv::discovery
