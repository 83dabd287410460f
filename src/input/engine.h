#pragma once

// Input sharing's capture: the shared hook state, the two transitions and the three procedures that the
// platform's hooks feed with normalised events. Every procedure answers whether the event is swallowed or
// passed on to the PC, and never waits for a lock or for the asynchronous runtime.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

#include "input/hook_events.h"
#include "platform/input_hooks.h"
#include "platform/screen_info.h"
#include "state/input_sharing.h"

namespace hv::input {

using Verdict = platform::HookVerdict;
using PointerButton = platform::HookButton;

// Milliseconds of a monotonic clock.
using TickClock = std::function<std::uint64_t()>;
// The system's monotonic clock in milliseconds.
std::uint64_t monotonic_millis();

// Shared between the hook thread, the control loop and the callers of the engine; every field is read and
// written whole (relaxed); `capturing` changes only by compare-and-swap, `last_escape_ms` and
// `pending_surrogate` by swaps.
struct HookState {
  std::atomic<std::uint64_t> last_drag_edge_ms{0};
  std::atomic<std::uint64_t> last_release_ms{0};
  std::atomic<std::uint64_t> last_escape_ms{0};
  std::atomic<std::uint64_t> last_raw_input_ms{0};
  std::atomic<std::uint32_t> speed_percent{120};
  std::atomic<std::int32_t> park_x{640}, park_y{360};
  std::atomic<std::int32_t> saved_x{640}, saved_y{360};
  std::atomic<std::int32_t> crossing_left{0}, crossing_top{0}, crossing_right{0}, crossing_bottom{0};
  std::atomic<std::uint16_t> pending_surrogate{0};
  std::atomic<bool> enabled{true};
  // The platform's hooks report themselves installed: without them nothing of the PC's would be captured.
  std::atomic<bool> hooks_installed{false};
  std::atomic<bool> capturing{false};
  std::atomic<bool> connected{false};
  std::atomic<state::ScreenEdge> default_edge{state::ScreenEdge::right};
  std::atomic<std::uint8_t> drop_edges{0};
  std::atomic<std::uint8_t> capture_edges{0};
  std::atomic<state::ScreenEdge> crossing_edge{state::ScreenEdge::none};
  std::atomic<bool> edge_drag_drop{true};
  std::atomic<bool> drag_edge_active{false};
  std::atomic<bool> left_button_down{false};
  std::atomic<std::uint8_t> buttons_down{0};  // one bit per PointerButton
  std::atomic<std::uint8_t> typing_method{1};
  std::atomic<bool> ctrl_down{false}, alt_down{false}, shift_down{false}, win_down{false};
};

// A crossing, and where the cursor goes back to when capture ends without a ratio (24 pixels inside it).
struct EdgeCrossing {
  CrossedEdge crossed;
  std::int32_t return_x = 0;
  std::int32_t return_y = 0;
};

// The crossing of an edge in `mask` by a cursor within 2 pixels of it, away from the corners, with no
// monitor beyond it.
std::optional<EdgeCrossing> detect_edge_crossing(std::uint8_t mask, platform::ScreenPoint cursor,
                                                 platform::ScreenRect rect,
                                                 const platform::ScreenInfo& screen);

// A monitor's scale held to 1..4; 1 when unknown.
double monitor_dpi_scale(const std::optional<platform::MonitorInfo>& monitor);

class InputSharingEngine final : public state::InputSharing, public platform::InputHookSink {
 public:
  InputSharingEngine(platform::ScreenInfo& screen, TickClock clock);

  HookEventQueue& events() { return events_; }
  HookState& hook_state() { return state_; }
  platform::ScreenInfo& screen() { return screen_; }

  // Told after every change of capture (true: began), on the thread that made it. Set before the engine is
  // shared.
  void set_capture_listener(std::function<void(bool)> listener);

  // The hooks. A pointer position (`injected`: made by synthesised input); raw relative motion; a button;
  // a wheel turn (120 units a notch); a key by virtual-key code.
  Verdict pointer_moved(platform::ScreenPoint at, bool injected) override;
  void raw_motion(std::int32_t dx, std::int32_t dy) override;
  Verdict button(PointerButton button, bool down) override;
  Verdict wheel(std::int32_t delta, bool horizontal) override;
  Verdict key(std::uint32_t vk, std::uint32_t scan_code, bool down) override;
  void hooks_ready(bool hook_installed, bool raw_input_ready) override;
  void hooks_lost() override;
  bool capturing() const override { return state_.capturing.load(std::memory_order_relaxed); }
  platform::ScreenPoint park_point() const override {
    return {state_.park_x.load(std::memory_order_relaxed), state_.park_y.load(std::memory_order_relaxed)};
  }

  // The two transitions; each answers whether it changed the capture. Capture begins at a crossed edge, or
  // without one (nullopt) by a hotkey or a command.
  bool begin_capture(std::optional<CrossedEdge> crossed);
  bool end_capture(std::optional<float> ratio);

  // The drop zone shown at an edge was hidden.
  void clear_drag_edge() override { state_.drag_edge_active.store(false, std::memory_order_relaxed); }

  void apply_input_routing(const records::InputConfig& config, bool any_phone_connected,
                           std::uint8_t all_edges, std::uint8_t active_edges, bool target_locked) override;
  void release_capture() override;
  void return_capture_at(float ratio) override;
  bool toggle_capture() override;

 private:
  void save_cursor();
  Verdict idle_move(platform::ScreenPoint at);

  platform::ScreenInfo& screen_;
  TickClock clock_;
  HookState state_;
  HookEventQueue events_;
  std::function<void(bool)> capture_listener_;
};

}  // namespace hv::input
