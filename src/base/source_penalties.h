#pragma once

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>

namespace hv::base {

// How long the penalties of SourcePenalties last and how many sources it remembers.
struct PenaltyRules {
  // A phone's connection may end unproven once in a while (a handshake too slow on a weak link, a link
  // dropped before its first message): its next try, a few seconds later, is anyone's again.
  std::chrono::steady_clock::duration first = std::chrono::seconds(2);
  // Each repeat doubles the penalty up to this: a source that keeps wasting slots soon makes one
  // connection give way in five minutes at most.
  std::chrono::steady_clock::duration longest = std::chrono::minutes(5);
  // A record lives this long after its last offence, longer than the longest penalty: a stranger that
  // waits minutes for a free slot between two offences still has them counted together.
  std::chrono::steady_clock::duration memory = std::chrono::minutes(10);
  // Every address of a /20, far more than a home or office network has, in about half a megabyte.
  std::size_t capacity = 4'096;
};

// What a server remembers of the sources whose connections ended without proving themselves by their own
// doing (a connection that gave way did nothing): each such end is an offence, after which the source is
// penalised for a while, twice as long for each repeat. What a penalty costs is for the caller to decide
// (ConnectionPermits: a penalised source may take a free slot but makes no other connection give way). A
// source that proves itself is forgiven: its record goes.
//
// The table is bounded. When it is full the source whose last offence is the oldest is forgotten, so a
// source never seen before is never harmed by a full table. Not thread-safe.
class SourcePenalties {
 public:
  using Address = boost::asio::ip::address;
  using Clock = std::chrono::steady_clock;

  explicit SourcePenalties(PenaltyRules rules = {}) : rules_(rules) {}

  // A connection from `source` ended at `now` without proving itself.
  void offence(const Address& source, Clock::time_point now);
  // Where `source` stands at `now`: never offended (or forgotten), offended before, or under a penalty.
  enum class Standing : std::uint8_t { clean, known, penalised };
  Standing standing(const Address& source, Clock::time_point now) const;
  bool penalised(const Address& source, Clock::time_point now) const {
    return standing(source, now) == Standing::penalised;
  }
  // A connection from `source` proved itself: its offences are forgotten.
  void forgive(const Address& source);
  // Sources with a record.
  std::size_t remembered() const { return records_.size(); }

 private:
  struct Record {
    Address source;
    std::uint32_t offences = 0;
    Clock::time_point last;   // the last offence
    Clock::time_point until;  // the end of its penalty
  };
  using Order = std::list<Record>;

  PenaltyRules rules_;
  Order order_;  // by last offence, the oldest first
  std::unordered_map<Address, Order::iterator> records_;
};

}  // namespace hv::base
