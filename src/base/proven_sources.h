#pragma once

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace hv::base {

// How long an address keeps what a proof gave it, and how many addresses are remembered.
struct StandingRules {
  // A phone that comes back the next day, at the address its network gave it again, still has it; an
  // address a phone has left is not kept for it for ever, since a network may lend it to another host
  // (leases of a day or less are common).
  std::chrono::steady_clock::duration lasts = std::chrono::hours(24);
  // Far more than the addresses of one PC's phones (each has one on its Wi-Fi, and the USB bridge's
  // 127.0.0.1), in a few tens of kilobytes.
  std::size_t capacity = 256;
};

// The addresses from which a phone has proved itself (a valid token, an accepted pairing) on any of the
// three ports, which serve the same phones. A connection from such an address has a standing that
// connections from other addresses cannot take away (ConnectionPermits).
//
// Only a proof adds an address, so a stranger without a token or the PIN adds none. Each address keeps the
// mark of the token that proved it (token_mark: a digest, never the token), so the addresses of a phone can
// be forgotten with it, and a record kept across a restart holds only addresses whose token is still
// trusted. The table is bounded: a standing lapses `lasts` after the address's last proof (or the end of
// its last proven connection), and a full table forgets the address proved longest ago. Safe from any
// thread: the three servers share one.
class ProvenSources {
 public:
  using Address = boost::asio::ip::address;
  using Clock = std::chrono::steady_clock;

  // An address as it is kept: the mark of the token that proved it, and when it last did.
  struct Kept {
    Address source;
    std::string mark;
    Clock::time_point proved;
    friend bool operator==(const Kept&, const Kept&) = default;
  };
  // What changed: an address proved itself anew (or with another token), its standing was renewed, or
  // addresses were forgotten.
  enum class Change : std::uint8_t { added, renewed, forgotten };

  explicit ProvenSources(StandingRules rules = {}) : rules_(rules) {}

  // The mark by which the table knows `token`: its SHA-256 in hex, from which the token cannot be had.
  static std::string token_mark(std::string_view token);

  // A connection from `source` proved itself at `now` with the token marked `mark`.
  void prove(const Address& source, const std::string& mark, Clock::time_point now);
  // A proven connection from `source` with the token marked `mark` ended at `now`: the address's standing
  // starts anew, unless the address was forgotten (or proved by another token) since.
  void renew(const Address& source, const std::string& mark, Clock::time_point now);
  // Forgets every address that the token marked `mark` proved.
  void forget(const std::string& mark);
  // Whether `source` has proved itself within `lasts` of `now`.
  bool holds(const Address& source, Clock::time_point now) const;
  // Addresses remembered, lapsed or not.
  std::size_t remembered() const;

  // The addresses whose standing holds at `now`, the one proved longest ago first.
  std::vector<Kept> kept(Clock::time_point now) const;
  // Takes in addresses kept before (a restart), each unless it has lapsed at `now` or the table already
  // knows it from a later proof; a full table forgets the oldest as prove() does. Not a change to watch:
  // it is what was kept.
  void restore(const std::vector<Kept>& addresses, Clock::time_point now);
  // Called after each change, outside this table's lock (perhaps under a caller's: it may only hand the
  // work on). Set once, before the table is shared.
  void on_change(std::function<void(Change)> watcher) { watcher_ = std::move(watcher); }

  const StandingRules& rules() const { return rules_; }

 private:
  using Order = std::list<Kept>;

  // Under the lock: puts `entry` at the end, as the newest, after dropping lapsed entries and, when full,
  // the oldest.
  void insert(Kept entry, Clock::time_point now);
  void changed(Change change) const {
    if (watcher_) watcher_(change);
  }

  const StandingRules rules_;
  std::function<void(Change)> watcher_;
  mutable std::mutex mutex_;
  Order order_;  // by last proof, the oldest first
  std::unordered_map<Address, Order::iterator> entries_;
};

}  // namespace hv::base
