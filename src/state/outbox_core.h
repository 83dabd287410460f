#pragma once

// Inside the outbound queue; used only by outbox.cpp and outbox_wait.cpp.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "state/outbox_frame.h"

namespace hv::state {

// Resumes the waiting receiver; `aborted` is true when its wait was cancelled instead.
using OutboxWaker = std::move_only_function<void(bool aborted)>;
// Writes a frame on the sender's thread; true when it went out whole.
using OutboxWriteThrough = std::function<bool(const OutboxFrame&)>;

struct OutboxCore {
  OutboxCore(std::size_t capacity, std::size_t byte_budget) : capacity(capacity), byte_budget(byte_budget) {}

  // `may_write_through`: a frame that finds the receiver waiting with nothing queued goes to the
  // write-through, if there is one, instead of the queue.
  bool push(OutboxFrame&& frame, bool may_write_through = false);
  // Swaps every queued frame into `out`, which must be empty, in one locked step; they stay counted in
  // `taken` and `taken_bytes` until the receiver hands each one out.
  std::size_t take_all(std::vector<OutboxFrame>& out);
  // The receiver handed out one frame of `bytes` that it had taken.
  void handed_out(std::size_t bytes) {
    taken.fetch_sub(1, std::memory_order_relaxed);
    taken_bytes.fetch_sub(bytes, std::memory_order_relaxed);
  }
  bool finished();
  bool holds_message();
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
  const std::size_t byte_budget;
  std::vector<OutboxFrame> queue;
  std::size_t queued_bytes = 0;
  // Taken by the receiver but not handed out yet (written by the receiver without the lock).
  std::atomic<std::size_t> taken{0};
  std::atomic<std::size_t> taken_bytes{0};
  bool closed = false;
  // The execution context whose wait service already knows this queue.
  const void* tracked_by = nullptr;
  OutboxWaker waker;
  std::uint64_t waker_id = 0;
  OutboxWriteThrough write_through;
  std::uint64_t next_wait_id = 1;
};

}  // namespace hv::state
