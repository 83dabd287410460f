#pragma once

#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace hv::base {

// The error with which a connection that gave way ends.
inline constexpr std::string_view kGaveWay = "Gave way to a newer connection";

// The slots of a server that serves a limited number of connections at once. A permit is one slot, held by
// the connection's task and given back when the permit is destroyed; permits may outlive this object.
//
// Anyone who reaches the port can open a connection, and one that never proves itself (no valid token, no
// accepted pairing) must not keep a phone out by holding slots. So a connection is unproven until it calls
// prove(), and when every slot is held a new connection takes the slot of an unproven one, which gives way:
// of the source address that holds the most unproven connections, one still before its TLS handshake if
// any, the oldest. A new connection whose own address holds as many unproven ones as that source is
// refused instead: it would only push out its own kind. So a stranger's reconnects are turned away at the
// door, its held sockets are the ones to go, and a phone at another address, mid-handshake beside them,
// keeps its slot. When every slot holds a proven connection a new one is refused.
class ConnectionPermits {
 public:
  using Address = boost::asio::ip::address;

 private:
  struct Slot {
    Address source;
    std::uint64_t order = 0;  // when it was taken; lower is older
    bool handshaken = false;
    bool proven = false;
    bool gave_way = false;
    std::function<void()> give_way;
  };
  struct Shared {
    explicit Shared(std::size_t limit) : limit(limit) {}
    const std::size_t limit;
    std::mutex mutex;
    std::vector<std::shared_ptr<Slot>> held;  // at most `limit`; none that gave way
    std::uint64_t taken = 0;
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
    // The TLS handshake is done: among a source's unproven connections, those before it go first.
    void handshake_done();
    // The connection has shown it is a phone's: it keeps its slot from now on. False when it has already
    // given way; the connection must then end.
    bool prove();

   private:
    friend class ConnectionPermits;
    Permit(std::shared_ptr<Shared> shared, std::shared_ptr<Slot> slot)
        : shared_(std::move(shared)), slot_(std::move(slot)) {}
    void release();
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<Slot> slot_;
  };

  explicit ConnectionPermits(std::size_t limit) : shared_(std::make_shared<Shared>(limit)) {}

  // A slot for a connection from `source`: a free one, or one that an unproven connection gives up (its
  // give-way action runs before this returns); none when every slot is proven or `source` must wait for
  // one of its own. Safe from any thread.
  std::optional<Permit> try_acquire(const Address& source);

  // Slots held, counting none that gave way.
  std::size_t held() const;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace hv::base
