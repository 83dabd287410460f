#pragma once

// Inside the outbound queue; used only by outbox.cpp and outbox_wait.cpp.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "protocol/wire_message.h"

namespace hv::state {

// Resumes the waiting receiver; `aborted` is true when its wait was cancelled instead.
using OutboxWaker = std::move_only_function<void(bool aborted)>;

struct OutboxCore {
  explicit OutboxCore(std::size_t capacity) : capacity(capacity) {}

  bool push(protocol::WireMessage&& message);
  std::optional<protocol::WireMessage> pop();
  bool finished();
  // Later pushes fail; `drop_queued` also forgets what is waiting.
  void close(bool drop_queued);

  std::uint64_t new_wait_id();
  // Keeps `waker` under `wait_id` until a message arrives or the queue closes. When that has already
  // happened, the waker is left with the caller and the answer is false.
  bool wait(std::uint64_t wait_id, OutboxWaker& waker);
  // The waker of wait `wait_id`, if it is still waiting (used by cancellation).
  OutboxWaker take_waker(std::uint64_t wait_id);
  // Whatever waker is kept (used when the waiter's execution context shuts down).
  OutboxWaker take_any_waker();

  std::mutex mutex;
  const std::size_t capacity;
  std::deque<protocol::WireMessage> queue;
  bool closed = false;
  OutboxWaker waker;
  std::uint64_t waker_id = 0;
  std::uint64_t next_wait_id = 1;
};

}  // namespace hv::state
