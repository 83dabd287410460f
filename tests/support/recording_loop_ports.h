/*
 * Each InputLoopPorts method appends its arguments to a public vector or bumps a count. A test can
 * then check, in call order, what the control loop asked for. has_shell answers from the settable
 * shell field, which defaults to true. No member takes a lock.
 */
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "input/control_loop.h"

namespace hv::testing {

// The control loop's ports, remembering every call.
class RecordingLoopPorts final : public input::InputLoopPorts {
 public:
  void send(protocol::WireMessage message) override { sent.push_back(std::move(message)); }
  void record(std::string text) override { recorded.push_back(std::move(text)); }
  void set_capturing(bool capturing) override { capturing_calls.push_back(capturing); }
  void select_target_for_edge(state::ScreenEdge edge, bool skip_locked) override {
    targets.emplace_back(edge, skip_locked);
  }
  void hooks_ready(const input::HooksReady& r) override { ready.push_back(r); }
  bool has_shell() override { return shell; }
  void show_dropzone(const input::DragAtEdge& anchor) override { shown.push_back(anchor); }
  // hide_dropzone takes no argument, so only a count is kept.
  void hide_dropzone() override { ++hidden; }

  std::vector<protocol::WireMessage> sent;
  std::vector<std::string> recorded;
  std::vector<bool> capturing_calls;
  std::vector<std::pair<state::ScreenEdge, bool>> targets;
  std::vector<input::HooksReady> ready;
  std::vector<input::DragAtEdge> shown;
  int hidden = 0;
  bool shell = true;
};

}  // namespace hv::testing
