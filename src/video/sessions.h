#pragma once

// The video channel's process-wide values: which session is the newest, and how to stop it. The program
// makes one VideoSessions and hands it to the video server; tests make their own.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace hv::video {

// The sending side of a session's one-shot stop signal. Dropping it (or assigning over it) fires the
// signal once; `fire` is expected to return at once, from any thread (a post to the session's context).
class StopSender {
 public:
  StopSender() = default;
  explicit StopSender(std::function<void()> fire) : fire_(std::move(fire)) {}
  StopSender(StopSender&& other) noexcept : fire_(std::exchange(other.fire_, nullptr)) {}
  StopSender& operator=(StopSender&& other) noexcept {
    if (this != &other) {
      drop();
      fire_ = std::exchange(other.fire_, nullptr);
    }
    return *this;
  }
  ~StopSender() { drop(); }

  // Lets go of the signal without firing it.
  void disarm() { fire_ = nullptr; }

 private:
  void drop() {
    if (auto fire = std::exchange(fire_, nullptr)) fire();
  }
  std::function<void()> fire_;
};

struct VideoSessions {
  // Each accepted session takes the current value as its number and adds 1: sessions are 1, 2, 3, ...
  std::atomic<std::uint64_t> VIDEO_SESSION_COUNTER{1};
  // The number of the newest accepted session; 0 before the first.
  std::atomic<std::uint64_t> ACTIVE_VIDEO_SESSION{0};
  // The stop signal of the newest session, with the number of the session it belongs to.
  struct StopSlot {
    std::mutex mutex;
    std::optional<StopSender> sender;
    std::uint64_t owner = 0;
  } VIDEO_SESSION_STOP;

  // A seam for tests: runs on the session's thread just before it takes the state lock to write a cache.
  std::function<void(std::uint64_t session)> before_cache_write;

  // Takes the next number, makes it the newest session and puts `stop` in the slot, as one step under the
  // slot's mutex: two sessions starting at once can never leave the older one recorded as the newest. The
  // sender it replaces fires once the mutex is released, ending the session that owned it.
  std::uint64_t begin(StopSender stop);

  bool is_newest(std::uint64_t session) const { return ACTIVE_VIDEO_SESSION.load() == session; }

  // At a session's end: lets go of its stop signal without firing it, when the slot still holds it.
  void forget(std::uint64_t session);
};

}  // namespace hv::video
