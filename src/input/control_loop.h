#pragma once

// The input control loop: turns the hooks' events into messages for the input target phone, batches
// pointer motion, translates keys (with Vietnamese typing when it is on) and keeps the diagnostics.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "input/engine.h"
#include "input/hook_events.h"
#include "platform/keyboard_layout.h"
#include "protocol/wire_message.h"
#include "state/app_state.h"
#include "vietnamese/typing_engine.h"

namespace hv::input {

inline constexpr std::uint64_t kMotionBatchMs = 10;

// Where the loop's decisions go.
class InputLoopPorts {
 public:
  virtual ~InputLoopPorts() = default;
  virtual void send(protocol::WireMessage message) = 0;
  virtual void record(std::string text) = 0;
  virtual void set_capturing(bool capturing) = 0;
  virtual void select_target_for_edge(state::ScreenEdge edge, bool skip_locked) = 0;
  // Stores what the hooks have and shows it to the windows.
  virtual void hooks_ready(const HooksReady& ready) = 0;
  // Whether the windows can be reached (the shell handle is stored).
  virtual bool has_shell() = 0;
  virtual void show_dropzone(const DragAtEdge& anchor) = 0;
  virtual void hide_dropzone() = 0;
};

// The loop's decisions, fed with events and the firings of its flush timer.
class InputControl {
 public:
  InputControl(InputLoopPorts& ports, HookState& hook, platform::KeyboardLayout& layout)
      : ports_(ports), hook_(hook), layout_(layout) {}

  void handle(const HookEvent& event, std::uint64_t now_ms);
  void flush_timer_fired();
  // When the armed flush timer fires; none when it is not armed.
  std::optional<std::uint64_t> flush_deadline() const { return flush_at_; }

 private:
  void reset_word_and_motion();
  void key_down(const KeyDown& key);
  void key_action(std::string_view action);

  InputLoopPorts& ports_;
  HookState& hook_;
  platform::KeyboardLayout& layout_;
  vietnamese::VietnameseWordBuffer word_;
  float sum_x_ = 0.0f;
  float sum_y_ = 0.0f;
  std::optional<std::uint64_t> flush_at_;
};

// The drop zone at an edge during a drag, and its hiding; nothing happens while they are empty.
struct DropzoneHooks {
  std::function<void(const std::shared_ptr<state::Shell>&, const DragAtEdge&)> show_near_edge;
  std::function<void(const std::shared_ptr<state::Shell>&)> hide_auto_shown;
};

// The ports over the application state.
class StateLoopPorts final : public InputLoopPorts {
 public:
  StateLoopPorts(state::AppState state, DropzoneHooks dropzone)
      : state_(std::move(state)), dropzone_(std::move(dropzone)) {}
  void send(protocol::WireMessage message) override;
  void record(std::string text) override;
  void set_capturing(bool capturing) override;
  void select_target_for_edge(state::ScreenEdge edge, bool skip_locked) override;
  void hooks_ready(const HooksReady& ready) override;
  bool has_shell() override;
  void show_dropzone(const DragAtEdge& anchor) override;
  void hide_dropzone() override;

 private:
  state::AppState state_;
  DropzoneHooks dropzone_;
};

// The task: runs until the queue is closed. Events are handled one at a time in queue order; when an event
// and the flush timer are both due, the two take turns.
boost::asio::awaitable<void> run_input_control_loop(std::shared_ptr<InputSharingEngine> engine,
                                                    std::shared_ptr<InputLoopPorts> ports,
                                                    std::shared_ptr<platform::KeyboardLayout> layout,
                                                    TickClock clock);

}  // namespace hv::input
