#pragma once

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <unordered_map>

namespace hv::base {

// How long an address keeps what a proof gave it, and how many addresses are remembered.
struct StandingRules {
  // A phone that comes back the next day, at the address its network gave it again, still has it; an
  // address a phone has left is not kept for it for ever.
  std::chrono::steady_clock::duration lasts = std::chrono::hours(24);
  // Far more than the addresses of one PC's phones (each has one on its Wi-Fi, and the USB bridge's
  // 127.0.0.1), in a few tens of kilobytes.
  std::size_t capacity = 256;
};

// The addresses from which a phone has proved itself (a valid token, an accepted pairing) on any of the
// three ports, which serve the same phones. A connection from such an address has a standing that
// connections from other addresses cannot take away (ConnectionPermits).
//
// Only a proof adds an address, so a stranger without a token or the PIN adds none. The table is bounded:
// a standing lapses `lasts` after the address's last proof (or the end of its last proven connection), and
// a full table forgets the address proved longest ago. Safe from any thread: the three servers share one.
class ProvenSources {
 public:
  using Address = boost::asio::ip::address;
  using Clock = std::chrono::steady_clock;

  explicit ProvenSources(StandingRules rules = {}) : rules_(rules) {}

  // A connection from `source` proved itself at `now`, or a proven connection from it ended then.
  void prove(const Address& source, Clock::time_point now);
  // Whether `source` has proved itself within `lasts` of `now`.
  bool holds(const Address& source, Clock::time_point now) const;
  // Addresses remembered, lapsed or not.
  std::size_t remembered() const;

 private:
  struct Entry {
    Address source;
    Clock::time_point proved;
  };
  using Order = std::list<Entry>;

  const StandingRules rules_;
  mutable std::mutex mutex_;
  Order order_;  // by last proof, the oldest first
  std::unordered_map<Address, Order::iterator> entries_;
};

}  // namespace hv::base
