#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "protocol/wire_message.h"
#include "state/outbox_frame.h"

namespace hv::state {

// A phone's outbound queue of encoded frames: bounded, many senders, one receiver (the connection's writer).
//
// Senders never wait: a message that finds the queue full or closed is dropped. Full means holding
// `capacity` frames, or frames whose bytes together would pass the byte budget with this one added. The
// queue closes when the last copy of its sender is destroyed, or when the receiver closes it or goes away.
// The receiver still gets the messages queued before the senders went away, then learns that the queue
// has ended.

inline constexpr std::size_t kOutboxCapacity = 256;
// A phone that reads slowly or not at all must not make the PC hold 256 large frames (a clipboard picture
// may take 16 MiB) for it.
inline constexpr std::size_t kOutboxByteBudget = 64 * 1024 * 1024;

struct OutboxCore;
class OutboxSender;
class OutboxReceiver;

// A new open queue holding at most `capacity` messages and `byte_budget` bytes of frames.
std::pair<OutboxSender, OutboxReceiver> make_outbox(std::size_t capacity = kOutboxCapacity,
                                                    std::size_t byte_budget = kOutboxByteBudget);

// The sending side. Copies share one queue, which closes when the last copy goes. A device-map entry
// holds the only long-lived copy, so removing the entry ends the phone's writer; anyone else keeps a copy
// only briefly.
class OutboxSender {
 public:
  OutboxSender() = default;  // no queue: every send fails

  // Queues the message unless the queue is full or closed; never waits. True when it was queued. A
  // message that cannot be encoded is dropped with a warning.
  bool try_send(const protocol::WireMessage& message) const;
  // The same for a frame encoded already, which the queue shares rather than copies.
  bool try_send(OutboxFrame frame) const;
  // The same, but when the receiver waits with nothing queued and has a write-through, the frame is written
  // on this thread instead of waking the receiver: for latency-bound senders (input sharing).
  bool try_send_now(OutboxFrame frame) const;

  // Whether this handle belongs to a queue at all.
  explicit operator bool() const { return static_cast<bool>(handle_); }

 private:
  struct Handle;
  explicit OutboxSender(std::shared_ptr<Handle> handle) : handle_(std::move(handle)) {}
  friend std::pair<OutboxSender, OutboxReceiver> make_outbox(std::size_t capacity, std::size_t byte_budget);

  std::shared_ptr<Handle> handle_;
};

// The receiving side; owned by the connection's writer. `receive_next` (state/outbox_wait.h) awaits it.
class OutboxReceiver {
 public:
  OutboxReceiver(OutboxReceiver&&) noexcept = default;
  OutboxReceiver& operator=(OutboxReceiver&&) noexcept;
  ~OutboxReceiver();

  // The oldest queued frame, if any; never waits.
  std::optional<OutboxFrame> try_receive();

  // True once the queue is closed and every message queued before has been taken.
  bool finished() const;

  // Whether a message waits to be taken now; a sender may add one the moment after.
  bool holds_message() const;

  // Closes the queue from the receiving end: later sends fail, queued messages are dropped, the
  // write-through is let go.
  void close();

  // While the receiver waits with nothing queued, `write` takes the frames of `try_send_now` on the
  // sender's thread, under the queue's lock: true when the frame went out whole, false to queue it as usual
  // (and then the receiver must finish it from the same bytes, as `write` may have sent a part). It is kept
  // until the queue closes; after `close` returns it is never called again.
  void set_write_through(std::function<bool(const OutboxFrame&)> write);

  // The queue's shared core, for the waiting code of outbox_wait.cpp.
  const std::shared_ptr<OutboxCore>& core() const { return core_; }

 private:
  explicit OutboxReceiver(std::shared_ptr<OutboxCore> core) : core_(std::move(core)) {}
  friend std::pair<OutboxSender, OutboxReceiver> make_outbox(std::size_t capacity, std::size_t byte_budget);

  std::shared_ptr<OutboxCore> core_;
  // Frames moved out of the core in one locked step and handed out one by one from `next_`; each still
  // counts against the capacity and the byte budget until it is handed out, as if it were still queued.
  // The core and the receiver swap their vectors, so once both have grown no message costs an allocation.
  std::vector<OutboxFrame> taken_;
  std::size_t next_ = 0;
};

}  // namespace hv::state
