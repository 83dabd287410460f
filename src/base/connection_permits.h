#pragma once

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "base/source_penalties.h"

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
// The one to go is, in this order: one from a penalised source, then one from a source that has offended
// before; one that has finished its TLS handshake and not yet sent its first message (a phone sends it at
// once: a wait there is a stranger's), then one in its handshake, last one whose first message is being
// judged; one from the source that holds the most unproven slots; the oldest. The new connection is refused
// instead when its source is penalised, when its source holds as many unproven slots as the one to go (it
// would only push out its own kind), or when every slot is proven.
//
// Each connection that ends unproven (it gave way, missed a deadline, closed, or failed its token or
// pairing) is an offence of its source (SourcePenalties): for a while it may take a free slot but makes no
// connection give way, so a stranger whose sockets are pushed out cannot come back and push out the next,
// from however many addresses; and when its penalty is over, its slots still go before those of sources
// that never offended. A connection refused at the door is no offence: it cost nothing, and a phone that
// keeps trying while the slots are full must not keep its penalty alive by trying. A proven connection
// clears its source's record.
class ConnectionPermits {
 public:
  using Address = boost::asio::ip::address;
  using Clock = SourcePenalties::Clock;

 private:
  // Where an unproven connection is, in the order they give way.
  enum class Stage : std::uint8_t { waiting_first_message, handshaking, judged };
  struct Slot {
    Address source;
    std::uint64_t order = 0;  // when it was taken; lower is older
    Stage stage = Stage::handshaking;
    bool proven = false;
    bool gave_way = false;
    std::function<void()> give_way;
  };
  struct Shared {
    Shared(std::size_t limit, PenaltyRules rules, std::function<Clock::time_point()> now)
        : limit(limit), penalties(rules), now(std::move(now)) {}
    const std::size_t limit;
    std::mutex mutex;
    std::vector<std::shared_ptr<Slot>> held;  // at most `limit`; none that gave way
    std::uint64_t taken = 0;
    SourcePenalties penalties;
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
    // The connection has shown it is a phone's: it keeps its slot from now on, and its source's offences
    // are forgotten. False when it has already given way; the connection must then end.
    bool prove();
    // Gives the slot back now. An unproven connection's end counts against its source from here, so a
    // connection releases before it closes its socket: a peer that sees the close and comes back at once
    // already finds itself penalised.
    void release();

   private:
    friend class ConnectionPermits;
    Permit(std::shared_ptr<Shared> shared, std::shared_ptr<Slot> slot)
        : shared_(std::move(shared)), slot_(std::move(slot)) {}
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<Slot> slot_;
  };

  // `rules` and `now` are the penalties' own: tests pass a clock of their own.
  explicit ConnectionPermits(std::size_t limit, PenaltyRules rules = {},
                             std::function<Clock::time_point()> now = &Clock::now)
      : shared_(std::make_shared<Shared>(limit, rules, std::move(now))) {}

  // A slot for a connection from `source`: a free one, or one that an unproven connection gives up (its
  // give-way action runs before this returns); none when every slot is proven, `source` is penalised, or it
  // must wait for one of its own. Safe from any thread.
  std::optional<Permit> try_acquire(const Address& source);

  // Slots held, counting none that gave way.
  std::size_t held() const;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace hv::base
