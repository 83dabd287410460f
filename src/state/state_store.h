#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <type_traits>
#include <utility>

#include "state/lock_discipline.h"
#include "state/state_inner.h"

namespace hv::state {

// Shared access to the state while it lives; the lock is released when the guard goes.
class StateReadGuard {
 public:
  StateReadGuard(std::shared_mutex& mutex, const StateInner& inner) : lock_(mutex), inner_(inner) {}
  // Takes the lock only if that needs no wait; see owns().
  StateReadGuard(std::shared_mutex& mutex, const StateInner& inner, std::try_to_lock_t)
      : lock_(mutex, std::try_to_lock), inner_(inner) {}
  StateReadGuard(const StateReadGuard&) = delete;
  StateReadGuard& operator=(const StateReadGuard&) = delete;

  bool owns() const { return lock_.owns_lock(); }

  const StateInner& operator*() const { return inner_; }
  const StateInner* operator->() const { return &inner_; }

 private:
  StateLockMark mark_;  // before the lock: a second request on this thread fails before it can deadlock
  std::shared_lock<std::shared_mutex> lock_;
  const StateInner& inner_;
};

// Exclusive access to the state while it lives.
class StateWriteGuard {
 public:
  StateWriteGuard(std::shared_mutex& mutex, StateInner& inner) : lock_(mutex), inner_(inner) {}
  StateWriteGuard(const StateWriteGuard&) = delete;
  StateWriteGuard& operator=(const StateWriteGuard&) = delete;

  StateInner& operator*() const { return inner_; }
  StateInner* operator->() const { return &inner_; }

 private:
  StateLockMark mark_;
  std::unique_lock<std::shared_mutex> lock_;
  StateInner& inner_;
};

// The one StateInner behind its reader-writer lock.
//
// The lock is held only for short copies and changes: never across an await, an emit, a tray call, a
// settings save, a call into input sharing, or any I/O. Build what must go out, let the guard go, then
// send it. It is not re-entrant: a thread holding a guard takes no second one (debug builds abort).
class StateStore {
 public:
  explicit StateStore(StateInner inner) : inner_(std::move(inner)) {}
  StateStore(const StateStore&) = delete;
  StateStore& operator=(const StateStore&) = delete;

  StateReadGuard read() const { return StateReadGuard(mutex_, inner_); }
  // Answers `read(state)` under shared access when the lock can be had without waiting; nothing while a
  // writer holds it (or, as the lock decides, waits for it).
  template <class Read>
  auto try_read(Read&& read) const -> std::optional<std::invoke_result_t<Read, const StateInner&>> {
    StateReadGuard guard(mutex_, inner_, std::try_to_lock);
    if (!guard.owns()) return std::nullopt;
    return std::forward<Read>(read)(*guard);
  }
  StateWriteGuard write() { return StateWriteGuard(mutex_, inner_); }

  // Revisions order what the windows are sent by the states it shows: a snapshot takes its revision while
  // it holds a read guard, an event that sets one of its keys while it holds the write guard of its change.
  // A higher revision never shows an older state, and "state-updated" events go in the order of theirs.
  std::uint64_t next_revision() const {
    return snapshots_numbered_.fetch_add(1, std::memory_order_acq_rel) + 1;
  }

  // Runs `send` unless a snapshot of a revision above `number` was sent already (it shows this one's changes
  // too); sends run one at a time, so they leave in the order of their numbers. `send` must not emit.
  template <class Send>
  void send_snapshot_in_order(std::uint64_t number, Send&& send) {
    std::lock_guard lock(send_mutex_);
    if (number < last_sent_snapshot_) return;
    last_sent_snapshot_ = number;
    std::forward<Send>(send)();
  }

 private:
  mutable std::shared_mutex mutex_;
  StateInner inner_;
  mutable std::atomic<std::uint64_t> snapshots_numbered_{0};
  std::mutex send_mutex_;
  std::uint64_t last_sent_snapshot_ = 0;  // guarded by send_mutex_
};

}  // namespace hv::state
