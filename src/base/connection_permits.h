#pragma once

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/proven_sources.h"
#include "base/source_penalties.h"
#include "base/turn_away_log.h"

namespace hv::base {

// The error with which a connection that gave way ends.
inline constexpr std::string_view kGaveWay = "Gave way to a newer connection";

// The slots of a server that serves a limited number of connections at once. A permit is one slot, held by
// the connection's task and given back when the permit is released or destroyed; permits may outlive this
// object.
//
// Anyone who reaches the port can open a connection, and one that never proves itself (no valid token, no
// accepted pairing) must not keep a phone out by holding slots. So a connection is unproven until it calls
// prove(), and when every slot is held a new connection takes the slot of an unproven one, which gives way.
//
// An address that has proved itself, on this port or another (ProvenSources, which the three servers
// share), has a standing. Its unproven connections are never pushed out by a connection from an address
// without one, and its new connection pushes out such a connection whatever its own record: penalised or
// not, however many unproven slots it already holds. So a stranger, from however many new addresses, never
// pushes a paired phone out, and a slip of the phone's own (a link dropped before its first message, a port
// check) costs it nothing against strangers.
//
// Among the slots a newcomer may take, the one to go is, in this order: one from an address without a
// standing; one from a penalised source (an older record alone counts for nothing: fresh addresses are free,
// so it would only rank a phone that comes back after a slip below a stranger); one still in its
// TLS handshake or waiting for its first message before one whose first message is being judged; one from
// the source that holds the most unproven slots; the one that has stood longest in its handshake or its
// wait (a phone goes through both within a few round trips, its request perhaps a round trip behind its
// handshake: a long wait is a stranger's); the oldest. Where the two sources have the same standing the
// newcomer is refused instead when its source is penalised, or when its source holds as many unproven slots
// as the one to go (it would only push out its own kind). It is refused too when no slot is one it may take.
//
// A connection that ends unproven by its own doing (it missed a deadline, closed, or failed its token or
// pairing) is an offence of its source (SourcePenalties): for a while the source makes no connection of its
// own standing give way, and its slots go first. A connection that gave way did nothing: being pushed out is
// no offence. A stranger pushed out may come back and push out the next stranger, but never a phone whose
// address has proved itself; one that keeps its connections silent past their deadlines is soon penalised;
// and one address cannot cycle its own connections, since a source holding as many unproven slots as the one
// to go is refused. A connection refused at the door is no offence either: it cost nothing, and a phone that
// keeps trying while the slots are full must not keep a penalty alive by trying. A proven connection clears
// its source's record here and gives its address a standing on every port.
class ConnectionPermits {
 public:
  using Address = boost::asio::ip::address;
  using Clock = SourcePenalties::Clock;

 private:
  // Where an unproven connection is.
  enum class Stage : std::uint8_t { handshaking, waiting_first_message, judged };
  struct Slot {
    Address source;
    std::uint64_t order = 0;  // when it was taken; lower is older
    Stage stage = Stage::handshaking;
    Clock::time_point since;  // when it entered its stage
    bool proven = false;
    std::string mark;  // of the token that proved it
    bool gave_way = false;
    bool summed_up = false;  // it gave way, and the port's summary counts it in place of its own warning
    std::function<void()> give_way;
  };
  struct Shared {
    Shared(std::size_t limit, std::shared_ptr<ProvenSources> proven, PenaltyRules rules,
           std::function<Clock::time_point()> now, Clock::duration summary_period)
        : limit(limit),
          proven(std::move(proven)),
          penalties(rules),
          turned_away(summary_period),
          now(std::move(now)) {}
    const std::size_t limit;
    std::mutex mutex;                         // taken before the proven record's own
    std::vector<std::shared_ptr<Slot>> held;  // at most `limit`; none that gave way
    std::uint64_t taken = 0;
    const std::shared_ptr<ProvenSources> proven;
    SourcePenalties penalties;
    TurnAwayLog turned_away;
    const std::function<Clock::time_point()> now;
  };

 public:
  class Permit {
   public:
    Permit(Permit&& other) noexcept = default;
    Permit& operator=(Permit&& other) noexcept {
      release();
      shared_ = std::move(other.shared_);
      slot_ = std::move(other.slot_);
      return *this;
    }
    ~Permit() { release(); }

    // What ends the connection when it must give way; runs at once when it already has. It is called on
    // the accepting thread under the permits' lock, so it may only hand the work to the connection's own
    // thread. Set once, by the connection's task when it starts.
    void on_give_way(std::function<void()> action);
    // The TLS handshake is done: the connection now waits for its first message.
    void handshake_done();
    // The first message has come and is being judged.
    void first_message_read();
    // The connection has shown it is a phone's, by `token` (the one it showed, or the one its pairing was
    // given): it keeps its slot from now on, its source's offences here are forgotten, and its address has a
    // standing on every port that shares the proven record, for as long as that token proves it. False when
    // it has already given way; the connection must then end.
    bool prove(std::string_view token);
    // Gives the slot back now. An unproven connection's end (unless it gave way) counts against its source
    // from here, so a connection releases before it closes its socket: a peer that sees the close and
    // comes back at once already finds itself penalised. A proven connection's end renews its address's
    // standing.
    void release();
    // Whether the connection gave way and the port's summary counts it (ConnectionPermits::summary_due), so
    // its end needs no warning of its own: only the first connection of a run that gives way or is refused
    // has one.
    bool summed_up() const;

   private:
    friend class ConnectionPermits;
    Permit(std::shared_ptr<Shared> shared, std::shared_ptr<Slot> slot)
        : shared_(std::move(shared)), slot_(std::move(slot)) {}
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<Slot> slot_;
  };

  // `proven` is the record of proven addresses the servers share (none: one of this server's own); `rules`
  // are the penalties'; `now` is the clock of both and of the summaries, one every `summary_period`, which
  // tests set.
  explicit ConnectionPermits(std::size_t limit, std::shared_ptr<ProvenSources> proven = nullptr,
                             PenaltyRules rules = {}, std::function<Clock::time_point()> now = &Clock::now,
                             Clock::duration summary_period = std::chrono::seconds(10))
      : shared_(std::make_shared<Shared>(limit,
                                         proven ? std::move(proven) : std::make_shared<ProvenSources>(),
                                         rules, std::move(now), summary_period)) {}

  // A slot for a connection from `source`: a free one, or one that an unproven connection gives up (its
  // give-way action runs before this returns); none when no slot is one it may take, or the rules above
  // refuse it. Safe from any thread.
  std::optional<Permit> try_acquire(const Address& source);
  // The connection from `source` that try_acquire refused is turned away: true when it is the first of a
  // run, whose refusal is written in full; the summary counts the others.
  bool refused(const Address& source);
  // What followed the first connection of the run that gave way or was refused, once a period has passed
  // (TurnAwayLog::due), and when the next is due, if a run is on.
  std::optional<TurnAwayLog::Summary> summary_due();
  std::optional<Clock::time_point> next_summary() const;

  // Slots held, counting none that gave way.
  std::size_t held() const;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace hv::base
