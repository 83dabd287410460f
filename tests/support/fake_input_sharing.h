/*
 * Every method takes the one mutex, so calls from the code under test and reads from the test may
 * interleave. Routing calls keep all their arguments in order, and releases and drag-edge clears
 * are counted. Return ratios are kept in call order, and toggle_capture flips a flag. The
 * accessors return copies taken under the lock.
 */
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "records/input_config.h"
#include "state/input_sharing.h"

namespace hv::testing {

// Input sharing that only remembers what it was asked; safe to call from many threads.
class FakeInputSharing final : public state::InputSharing {
 public:
  // The arguments of one apply_input_routing call, as they came.
  struct Routing {
    records::InputConfig config;
    bool any_phone_connected = false;
    std::uint8_t all_edges = 0;
    std::uint8_t active_edges = 0;
    bool target_locked = false;
  };

  void apply_input_routing(const records::InputConfig& config, bool any_phone_connected,
                           std::uint8_t all_edges, std::uint8_t active_edges, bool target_locked) override {
    std::lock_guard lock(mutex_);
    routings_.push_back({config, any_phone_connected, all_edges, active_edges, target_locked});
  }

  void release_capture() override {
    std::lock_guard lock(mutex_);
    ++releases_;
  }

  void return_capture_at(float ratio) override {
    std::lock_guard lock(mutex_);
    returns_.push_back(ratio);
  }

  // The flag starts false, so the first call returns true, the second false, and so on.
  bool toggle_capture() override {
    std::lock_guard lock(mutex_);
    capturing_ = !capturing_;
    return capturing_;
  }

  void clear_drag_edge() override {
    std::lock_guard lock(mutex_);
    ++drag_edge_clears_;
  }

  int drag_edge_clears() const {
    std::lock_guard lock(mutex_);
    return drag_edge_clears_;
  }

  // Only the newest routing; nullopt before any call.
  std::optional<Routing> last_routing() const {
    std::lock_guard lock(mutex_);
    if (routings_.empty()) return std::nullopt;
    return routings_.back();
  }

  std::size_t routing_count() const {
    std::lock_guard lock(mutex_);
    return routings_.size();
  }

  int releases() const {
    std::lock_guard lock(mutex_);
    return releases_;
  }

  std::vector<float> returns() const {
    std::lock_guard lock(mutex_);
    return returns_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Routing> routings_;
  int releases_ = 0;
  std::vector<float> returns_;
  bool capturing_ = false;
  int drag_edge_clears_ = 0;
};

}  // namespace hv::testing
