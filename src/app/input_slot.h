#pragma once

#include <atomic>
#include <memory>

#include "state/input_sharing.h"

namespace hv::app {

// The place where input sharing is set up once per process. Until it is, every call does nothing (and
// toggling capture answers false), as input sharing promises before it is set up.
class InputSharingSlot final : public state::InputSharing {
 public:
  // Answers false when the slot was already filled; the offered engine is then not used.
  bool fill(std::shared_ptr<state::InputSharing> engine) {
    std::shared_ptr<state::InputSharing> expected;
    return engine_.compare_exchange_strong(expected, std::move(engine));
  }

  void apply_input_routing(const records::InputConfig& config, bool any_phone_connected,
                           std::uint8_t all_edges, std::uint8_t active_edges, bool target_locked) override {
    if (auto e = engine_.load()) {
      e->apply_input_routing(config, any_phone_connected, all_edges, active_edges, target_locked);
    }
  }
  void release_capture() override {
    if (auto e = engine_.load()) e->release_capture();
  }
  void return_capture_at(float ratio) override {
    if (auto e = engine_.load()) e->return_capture_at(ratio);
  }
  bool toggle_capture() override {
    auto e = engine_.load();
    return e ? e->toggle_capture() : false;
  }
  void clear_drag_edge() override {
    if (auto e = engine_.load()) e->clear_drag_edge();
  }

 private:
  std::atomic<std::shared_ptr<state::InputSharing>> engine_;
};

}  // namespace hv::app
