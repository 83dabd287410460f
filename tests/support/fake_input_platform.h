/*
 * Test doubles for the platform's screen, keyboard layout, input synthesizer and session locker,
 * each answering from state the test sets and recording what the code under test asked of it.
 * FakeScreen's monitor list is fixed at construction, so its geometry queries need no lock; only
 * the cursor and its placement history are guarded, as are the synthesizer's batches. That lets
 * the code under test call from its own thread while the test reads copies through the accessors.
 * The synthesizer's accept flag and the locker's counter are atomics the test may read or flip at
 * any time.
 */
#pragma once

// Recording doubles of the input platform: monitors and a cursor, a keyboard layout from a table, a
// synthesizer that keeps every batch, and a session locker that counts.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/input_synthesizer.h"
#include "platform/keyboard_layout.h"
#include "platform/screen_info.h"

namespace hv::testing {

class FakeScreen final : public platform::ScreenInfo {
 public:
  explicit FakeScreen(std::vector<platform::MonitorInfo> monitors) : monitors_(std::move(monitors)) {}

  // Picks the monitor with the smallest squared distance from the point to its rectangle, where
  // right and bottom are exclusive. For a rect with left 0 and right 1920, x 1920 gives dx 1920 -
  // 1920 + 1 = 1, and x -5 gives dx 5. A point inside gives 0. An empty list returns nullopt.
  std::optional<platform::MonitorInfo> nearest_monitor(platform::ScreenPoint p) const override {
    std::optional<platform::MonitorInfo> best;
    std::int64_t best_distance = 0;
    for (const auto& m : monitors_) {
      const std::int64_t dx =
          p.x < m.rect.left ? m.rect.left - p.x : (p.x >= m.rect.right ? p.x - m.rect.right + 1 : 0);
      const std::int64_t dy =
          p.y < m.rect.top ? m.rect.top - p.y : (p.y >= m.rect.bottom ? p.y - m.rect.bottom + 1 : 0);
      const std::int64_t d = dx * dx + dy * dy;
      // The first monitor is always taken, and the strict comparison keeps the earlier monitor
      // when two are equally near.
      if (!best || d < best_distance) {
        best = m;
        best_distance = d;
      }
    }
    return best;
  }
  bool monitor_at(platform::ScreenPoint p) const override {
    for (const auto& m : monitors_) {
      // Same half-open test as above, so a point on a right or bottom edge is outside that
      // monitor.
      if (p.x >= m.rect.left && p.x < m.rect.right && p.y >= m.rect.top && p.y < m.rect.bottom) return true;
    }
    return false;
  }
  std::optional<platform::ScreenRect> primary_monitor() const override {
    if (monitors_.empty()) return std::nullopt;
    // The first monitor in the list serves as the primary.
    return monitors_.front().rect;
  }
  platform::ScreenRect virtual_screen() const override {
    if (monitors_.empty()) return {};
    // Starts from the first rect rather than zeros, so the union never grows to include the origin
    // when no monitor touches it.
    platform::ScreenRect v = monitors_.front().rect;
    for (const auto& m : monitors_) {
      v.left = std::min(v.left, m.rect.left);
      v.top = std::min(v.top, m.rect.top);
      v.right = std::max(v.right, m.rect.right);
      v.bottom = std::max(v.bottom, m.rect.bottom);
    }
    return v;
  }
  std::optional<platform::ScreenPoint> cursor() const override {
    std::lock_guard lock(mutex_);
    return cursor_;
  }
  void set_cursor(platform::ScreenPoint p) override {
    std::lock_guard lock(mutex_);
    cursor_ = p;
    // Every placement is kept in call order, repeats included, while cursor() reports only the
    // latest.
    placements_.push_back(p);
  }
  std::vector<platform::ScreenPoint> placements() const {
    std::lock_guard lock(mutex_);
    return placements_;
  }

 private:
  std::vector<platform::MonitorInfo> monitors_;
  mutable std::mutex mutex_;
  platform::ScreenPoint cursor_{};
  std::vector<platform::ScreenPoint> placements_;
};

// Keys by virtual-key code: the text alone and with Shift; none for a dead key.
class FakeKeyboardLayout final : public platform::KeyboardLayout {
 public:
  struct Key {
    std::optional<std::string> alone;
    std::optional<std::string> shifted;
  };
  std::map<std::uint32_t, Key> keys;

  // The layout argument is ignored. Unknown codes give nullopt, as does a known key whose
  // requested variant is empty.
  std::optional<std::string> key_text(std::uint32_t vk, std::uint32_t, bool shift) override {
    auto it = keys.find(vk);
    if (it == keys.end()) return std::nullopt;
    return shift ? it->second.shifted : it->second.alone;
  }
};

// Latin letters and digits as a US layout types them.
inline FakeKeyboardLayout us_layout() {
  FakeKeyboardLayout layout;
  for (char c = 'a'; c <= 'z'; ++c) {
    // Letters go to 65..90 ('a' is 65), with the uppercase letter as the shifted text.
    layout.keys[static_cast<std::uint32_t>(c - 'a' + 65)] = {
        std::string(1, c), std::string(1, static_cast<char>(c - 'a' + 'A'))};
  }
  for (char c = '0'; c <= '9'; ++c)
    layout.keys[static_cast<std::uint32_t>(c)] = {std::string(1, c), std::nullopt};
  layout.keys[32] = {" ", " "};
  return layout;
}

class RecordingSynthesizer final : public platform::InputSynthesizer {
 public:
  std::size_t insert(std::span<const platform::SynthRecord> records) override {
    std::lock_guard lock(mutex_);
    batches_.emplace_back(records.begin(), records.end());
    // The batch is recorded even when accept is false; the caller is then told that zero records
    // went in.
    return accept ? records.size() : 0;
  }
  std::vector<std::vector<platform::SynthRecord>> batches() const {
    std::lock_guard lock(mutex_);
    return batches_;
  }
  std::atomic<bool> accept{true};

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<platform::SynthRecord>> batches_;
};

class CountingLocker final : public platform::SessionLocker {
 public:
  void lock_session() override { ++locks; }
  std::atomic<int> locks{0};
};

}  // namespace hv::testing
