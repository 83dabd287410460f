#pragma once

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_set>

namespace hv::base {

// What a port's log says of the connections it pushes out or refuses at the door. Each would warrant a
// warning of its own, but a stranger may cause thousands a second: at 3,000 a second, lines of about 115
// bytes fill some 30 GB of standard output a day. So the first of a run is written in full, and then one
// summary every `every` says how many followed and from how many addresses. A summary that finds none
// ends the run: the next one is written in full again. Not thread-safe.
class TurnAwayLog {
 public:
  using Address = boost::asio::ip::address;
  using Clock = std::chrono::steady_clock;

  // What followed the line written in full, in one period.
  struct Summary {
    std::uint64_t connections = 0;
    std::size_t addresses = 0;
    bool more_addresses = false;  // `addresses` reached the cap: there were at least that many
  };

  // The distinct addresses of one period are counted up to `address_cap`: 4,096 addresses, about half a
  // megabyte at most, tell as much as 30,000 would.
  explicit TurnAwayLog(Clock::duration every = std::chrono::seconds(10), std::size_t address_cap = 4'096)
      : every_(every), address_cap_(address_cap) {}

  // A connection from `source` was pushed out or refused at `now`. True when it is the first of a run, to be
  // written in full; the others are counted for the next summary.
  bool note(const Address& source, Clock::time_point now);
  // The summary due at `now`, once a period has passed since the run began or since the last summary, if
  // any connection followed in it. None when not yet due or when none followed (which ends the run).
  std::optional<Summary> due(Clock::time_point now);
  // When the next summary is due, while a run is on.
  std::optional<Clock::time_point> next_due() const;

 private:
  const Clock::duration every_;
  const std::size_t address_cap_;
  bool running_ = false;
  Clock::time_point period_start_;
  Summary counted_;
  std::unordered_set<Address> addresses_;
};

}  // namespace hv::base
