#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "state/screen_edge.h"

namespace hv::input {

// What the hooks tell the control loop.
struct HooksReady {
  bool hook_installed = false;
  bool raw_input_ready = false;
  bool display_lost = false;  // nothing is installed because the display went away
  bool operator==(const HooksReady&) const = default;
};
// The edge of the PC's screen the pointer crossed, and where along it: a fraction of its length from its top
// or left end, held to 0.05..0.95.
struct CrossedEdge {
  state::ScreenEdge edge = state::ScreenEdge::none;
  float ratio = 0.5f;
  bool operator==(const CrossedEdge&) const = default;
};
// Capture began: by the pointer crossing an edge, or, without a crossing, by a hotkey or a command (the phone
// is then told it was entered at its "center").
struct CaptureStarted {
  std::optional<CrossedEdge> crossed;  // empty: by a hotkey or a command
  bool operator==(const CaptureStarted&) const = default;
};
struct CaptureEnded {
  bool operator==(const CaptureEnded&) const = default;
};
struct DragAtEdge {
  state::ScreenEdge edge = state::ScreenEdge::none;
  double dpi_scale = 1.0;
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  std::int32_t x = 0, y = 0;
  bool operator==(const DragAtEdge&) const = default;
};
struct DragLeftEdge {
  bool operator==(const DragLeftEdge&) const = default;
};
struct PointerDelta {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  bool operator==(const PointerDelta&) const = default;
};
struct ButtonChange {
  std::string button;
  bool down = false;
  bool operator==(const ButtonChange&) const = default;
};
struct WheelTurn {
  std::int32_t delta_x = 0;
  std::int32_t delta_y = 0;
  bool ctrl = false;
  bool operator==(const WheelTurn&) const = default;
};
struct KeyDown {
  std::uint32_t vk = 0;
  std::uint32_t scan_code = 0;
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool operator==(const KeyDown&) const = default;
};

using HookEvent = std::variant<HooksReady, CaptureStarted, CaptureEnded, DragAtEdge, DragLeftEdge,
                               PointerDelta, ButtonChange, WheelTurn, KeyDown>;

// The unbounded queue from the hooks to the control loop. A push never blocks (beyond the brief lock) and
// wakes the receiver; after `close` pushes are dropped.
class HookEventQueue {
 public:
  void push(HookEvent event) {
    std::function<void()> wake;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      events_.push_back(std::move(event));
      wake = waker_;
    }
    if (wake) wake();
  }

  std::optional<HookEvent> try_pop() {
    std::lock_guard lock(mutex_);
    if (events_.empty()) return std::nullopt;
    HookEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
  }

  bool empty() const {
    std::lock_guard lock(mutex_);
    return events_.empty();
  }

  // Called after every push from then on (on the pushing thread, without the queue's lock).
  void set_waker(std::function<void()> waker) {
    std::lock_guard lock(mutex_);
    waker_ = std::move(waker);
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  void close() {
    std::function<void()> wake;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      events_.clear();
      wake = waker_;
    }
    if (wake) wake();
  }

 private:
  mutable std::mutex mutex_;
  std::deque<HookEvent> events_;
  std::function<void()> waker_;
  bool closed_ = false;
};

}  // namespace hv::input
