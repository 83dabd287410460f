/*
 * Decides, for each event the platform's hooks report, whether it is swallowed or passed on to the
 * PC, and queues what the control loop needs in the engine's event queue. All decisions read and
 * write the shared HookState atomics, so the hook thread and the engine's callers see the same
 * flags without locks. While not capturing, pointer positions go to idle_move, which watches for a
 * drag reaching an edge and for a crossing that starts capture. While capturing, positions and raw
 * motion become deltas from the park point, and buttons, wheel turns and key presses are queued.
 * end_capture then puts the cursor back at the saved point, or at a ratio along the crossed edge.
 */
#include "input/engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "input/virtual_keys.h"

namespace hv::input {

namespace {

// Every field is read and written whole, so no ordering between fields is needed.
constexpr auto kRelaxed = std::memory_order_relaxed;
// How long after the last raw motion event hook positions are ignored, so the same movement is not
// queued twice.
constexpr std::uint64_t kRawInputQuietMs = 350;
constexpr std::uint64_t kAfterReleaseMs = 350;
constexpr std::uint64_t kDragRepeatMs = 700;
constexpr std::uint64_t kDoubleEscapeMs = 450;
// Largest per-axis jump, in pixels, accepted from a real (not injected) hook position while
// capturing.
constexpr std::int32_t kMaxHookJump = 239;

// One bit per button by its enum value, matching the buttons_down mask.
std::uint8_t button_bit(PointerButton button) {
  return static_cast<std::uint8_t>(1u << static_cast<int>(button));
}

std::string_view button_name(PointerButton button) {
  switch (button) {
    case PointerButton::left:
      return "left";
    case PointerButton::right:
      return "right";
    case PointerButton::middle:
      return "middle";
    case PointerButton::x1:
      return "x1";
    case PointerButton::x2:
      return "x2";
  }
  return "left";
}

// Keeps a width or height at 1 or more; 0, 1 or a negative length gives 1, so the ratio below
// never divides by zero.
std::int32_t at_least_one(std::int32_t length) {
  return length < 2 ? 1 : length;
}

}  // namespace

// Edges are tried in the order right, left, top, bottom, and the first match wins. For example,
// rect 0..1920 by 0..1080, cursor (1919, 540), right in the mask and no monitor at (1922, 540): 24
// < 540 < 1055 and 1919 >= 1918 give the right edge, ratio 540/1080 = 0.5, return point (1895,
// 540).
std::optional<EdgeCrossing> detect_edge_crossing(std::uint8_t mask, platform::ScreenPoint cursor,
                                                 platform::ScreenRect rect,
                                                 const platform::ScreenInfo& screen) {
  const std::int32_t w = at_least_one(rect.right - rect.left);
  const std::int32_t h = at_least_one(rect.bottom - rect.top);
  const auto [x, y] = cursor;
  const auto ratio = [](std::int32_t offset, std::int32_t length) {
    return std::clamp(static_cast<float>(offset) / static_cast<float>(length), 0.05f, 0.95f);
  };
  const auto make = [](state::ScreenEdge edge, float r, std::int32_t rx, std::int32_t ry) {
    return EdgeCrossing{{edge, r}, rx, ry};
  };
  // Keeps the cursor about 25 pixels away from the corners, so a corner never counts as a
  // crossing.
  const bool between_top_bottom = rect.top + 24 < y && y < rect.bottom - 25;
  const bool between_left_right = rect.left + 24 < x && x < rect.right - 25;
  if ((mask & state::edge_mask_bit(state::ScreenEdge::right)) && between_top_bottom && x >= rect.right - 2 &&
      !screen.monitor_at({rect.right + 2, y})) {
    return make(state::ScreenEdge::right, ratio(y - rect.top, h), rect.right - 25, y);
  }
  if ((mask & state::edge_mask_bit(state::ScreenEdge::left)) && between_top_bottom && x <= rect.left + 1 &&
      !screen.monitor_at({rect.left - 2, y})) {
    return make(state::ScreenEdge::left, ratio(y - rect.top, h), rect.left + 24, y);
  }
  if ((mask & state::edge_mask_bit(state::ScreenEdge::top)) && between_left_right && y <= rect.top + 1 &&
      !screen.monitor_at({x, rect.top - 2})) {
    return make(state::ScreenEdge::top, ratio(x - rect.left, w), x, rect.top + 24);
  }
  if ((mask & state::edge_mask_bit(state::ScreenEdge::bottom)) && between_left_right &&
      y >= rect.bottom - 2 && !screen.monitor_at({x, rect.bottom + 2})) {
    return make(state::ScreenEdge::bottom, ratio(x - rect.left, w), x, rect.bottom - 25);
  }
  return std::nullopt;
}

double monitor_dpi_scale(const std::optional<platform::MonitorInfo>& monitor) {
  // A missing monitor, a non-finite scale or one below 1 gives 1.0, and anything above 4 gives
  // 4.0; for example 0.8 gives 1.0 and 5.0 gives 4.0.
  if (!monitor || !std::isfinite(monitor->dpi_scale) || monitor->dpi_scale < 1.0) return 1.0;
  return std::min(monitor->dpi_scale, 4.0);
}

std::uint64_t monotonic_millis() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

InputSharingEngine::InputSharingEngine(platform::ScreenInfo& screen, TickClock clock)
    : screen_(screen), clock_(std::move(clock)) {}

void InputSharingEngine::set_capture_listener(std::function<void(bool)> listener) {
  capture_listener_ = std::move(listener);
}

// The flag is stored before the event is queued, so toggle_capture sees it even before the loop
// handles the event.
void InputSharingEngine::hooks_ready(bool hook_installed, bool raw_input_ready) {
  state_.hooks_installed.store(hook_installed, kRelaxed);
  events_.push(HooksReady{hook_installed, raw_input_ready});
}

void InputSharingEngine::hooks_lost() {
  state_.hooks_installed.store(false, kRelaxed);
  events_.push(HooksReady{.display_lost = true});
}

// When the cursor cannot be read, the previously saved point is kept.
void InputSharingEngine::save_cursor() {
  if (auto at = screen_.cursor()) {
    state_.saved_x.store(at->x, kRelaxed);
    state_.saved_y.store(at->y, kRelaxed);
  }
}

// Refuses when already capturing or when any button is held. The park point is the centre of the
// primary monitor, with the size held to at least 640 by 480; a 600 by 400 monitor at the origin
// parks at (320, 200). The position read back after moving the cursor becomes the park point.
bool InputSharingEngine::begin_capture(std::optional<CrossedEdge> crossed) {
  if (capturing()) return false;
  // A button held now would be released on the phone and stay down on the PC.
  if (state_.buttons_down.load(kRelaxed) != 0) return false;
  const auto primary = screen_.primary_monitor().value_or(platform::ScreenRect{});
  const platform::ScreenPoint park{
      primary.left + std::max(primary.right - primary.left, 640) / 2,
      primary.top + std::max(primary.bottom - primary.top, 480) / 2,
  };
  screen_.set_cursor(park);
  const auto at = screen_.cursor().value_or(park);
  state_.park_x.store(at.x, kRelaxed);
  state_.park_y.store(at.y, kRelaxed);
  bool expected = false;
  // The compare-and-swap lets only one caller win when two threads begin capture at once.
  if (!state_.capturing.compare_exchange_strong(expected, true, kRelaxed)) return false;
  // The devices are taken before the phone hears of it.
  if (capture_listener_) capture_listener_(true);
  events_.push(CaptureStarted{crossed});
  return true;
}

// Only a caller that flips capturing from true to false goes on. The release time it records keeps
// idle_move from recrossing for 350 ms. All four modifier flags are cleared, since their key-ups
// may not be seen.
bool InputSharingEngine::end_capture(std::optional<float> ratio) {
  bool expected = true;
  if (!state_.capturing.compare_exchange_strong(expected, false, kRelaxed)) return false;
  state_.last_release_ms.store(clock_(), kRelaxed);
  state_.ctrl_down.store(false, kRelaxed);
  state_.alt_down.store(false, kRelaxed);
  state_.shift_down.store(false, kRelaxed);
  state_.win_down.store(false, kRelaxed);

  platform::ScreenPoint point{state_.saved_x.load(kRelaxed), state_.saved_y.load(kRelaxed)};
  if (ratio) {
    platform::ScreenRect m{state_.crossing_left.load(kRelaxed), state_.crossing_top.load(kRelaxed),
                           state_.crossing_right.load(kRelaxed), state_.crossing_bottom.load(kRelaxed)};
    std::int32_t w = 0, h = 0;
    // A stored crossing rectangle smaller than 100 pixels in either axis falls back to the virtual
    // screen, held to at least 640 by 480.
    if (m.right > m.left + 100 && m.bottom > m.top + 100) {
      w = m.right - m.left;
      h = m.bottom - m.top;
    } else {
      const auto v = screen_.virtual_screen();
      m.left = v.left;
      m.top = v.top;
      w = std::max(v.right - v.left, 640);
      h = std::max(v.bottom - v.top, 480);
    }
    state::ScreenEdge edge = state_.crossing_edge.load(kRelaxed);
    // A capture begun without a crossing has crossing_edge none and uses the configured default
    // edge.
    if (edge == state::ScreenEdge::none) edge = state_.default_edge.load(kRelaxed);
    const auto along_h = static_cast<std::int32_t>(*ratio * static_cast<float>(h));
    const auto along_w = static_cast<std::int32_t>(*ratio * static_cast<float>(w));
    // The ratio is measured from the top or left end. Crossing rect 0..1920 by 0..1080, right
    // edge, ratio 0.25: the point is (1896, 270), 24 pixels inside the edge.
    switch (edge) {
      case state::ScreenEdge::right:
        point = {m.left + w - 24, m.top + along_h};
        break;
      case state::ScreenEdge::left:
        point = {m.left + 24, m.top + along_h};
        break;
      case state::ScreenEdge::top:
        point = {m.left + along_w, m.top + 24};
        break;
      case state::ScreenEdge::bottom:
        point = {m.left + along_w, m.top + h - 24};
        break;
      default:
        break;
    }
  }
  if (capture_listener_) capture_listener_(false);
  screen_.set_cursor(point);
  screen_.set_cursor(point);
  events_.push(CaptureEnded{});
  return true;
}

void InputSharingEngine::raw_motion(std::int32_t dx, std::int32_t dy) {
  // Zero motion is dropped. The time is recorded so that pointer_moved ignores hook positions for
  // the next 350 ms.
  if (!capturing() || (dx == 0 && dy == 0)) return;
  state_.last_raw_input_ms.store(clock_(), kRelaxed);
  events_.push(PointerDelta{dx, dy});
}

Verdict InputSharingEngine::pointer_moved(platform::ScreenPoint at, bool injected) {
  if (!capturing()) return idle_move(at);
  // While capturing, every position is swallowed, so the PC's cursor stays at the park point.
  if (clock_() - state_.last_raw_input_ms.load(kRelaxed) < kRawInputQuietMs) return Verdict::swallow;
  const std::int32_t px = state_.park_x.load(kRelaxed), py = state_.park_y.load(kRelaxed);
  if (at.x == px && at.y == py) return Verdict::swallow;
  // For example, park (960, 540) and a hook position of (970, 535) queue the delta (10, -5).
  const std::int32_t dx = at.x - px, dy = at.y - py;
  if (!injected && (std::abs(dx) > kMaxHookJump || std::abs(dy) > kMaxHookJump)) return Verdict::swallow;
  events_.push(PointerDelta{dx, dy});
  return Verdict::swallow;
}

// Passes everything unless input sharing is enabled, a phone is connected and some drop edge
// exists. It also passes for 350 ms after capture ended. It never swallows except when a crossing
// is found.
Verdict InputSharingEngine::idle_move(platform::ScreenPoint at) {
  auto& s = state_;
  const std::uint8_t drop_edges = s.drop_edges.load(kRelaxed);
  const std::uint8_t capture_edges = s.capture_edges.load(kRelaxed);
  const bool left_down = s.left_button_down.load(kRelaxed);
  const bool drag_drop = s.edge_drag_drop.load(kRelaxed);
  const bool drag_active = s.drag_edge_active.load(kRelaxed);
  if (!s.enabled.load(kRelaxed) || !s.connected.load(kRelaxed) || drop_edges == 0) return Verdict::pass;
  if (capture_edges == 0 && !(left_down && drag_drop) && !drag_active) return Verdict::pass;
  const std::uint64_t now = clock_();
  if (now - s.last_release_ms.load(kRelaxed) <= kAfterReleaseMs) return Verdict::pass;

  const auto monitor = screen_.nearest_monitor(at);
  platform::ScreenRect rect;
  if (monitor) {
    rect = monitor->rect;
  } else {
    const auto v = screen_.virtual_screen();
    // Without a monitor, the virtual screen is used with its size kept at 1 or more.
    rect = {v.left, v.top, v.left + at_least_one(v.right - v.left), v.top + at_least_one(v.bottom - v.top)};
  }
  const double scale = monitor_dpi_scale(monitor);
  const auto [x, y] = at;

  // During a left-button drag with edge drag-and-drop on, edge crossings are not checked. A hot
  // band 14 pixels times the scale wide is tested instead; a scale of 1.5 gives 21 pixels.
  // DragAtEdge is queued at most once every 700 ms while the drag stays active.
  if (left_down && drag_drop) {
    const auto m = static_cast<std::int32_t>(std::lround(14.0 * scale));
    state::ScreenEdge edge = state::ScreenEdge::none;
    if ((drop_edges & state::edge_mask_bit(state::ScreenEdge::right)) && x >= (rect.right - 1) - m &&
        !screen_.monitor_at({rect.right + 2, y})) {
      edge = state::ScreenEdge::right;
    } else if ((drop_edges & state::edge_mask_bit(state::ScreenEdge::left)) && x <= rect.left + m &&
               !screen_.monitor_at({rect.left - 2, y})) {
      edge = state::ScreenEdge::left;
    } else if ((drop_edges & state::edge_mask_bit(state::ScreenEdge::top)) && y <= rect.top + m &&
               !screen_.monitor_at({x, rect.top - 2})) {
      edge = state::ScreenEdge::top;
    } else if ((drop_edges & state::edge_mask_bit(state::ScreenEdge::bottom)) && y >= (rect.bottom - 1) - m &&
               !screen_.monitor_at({x, rect.bottom + 2})) {
      edge = state::ScreenEdge::bottom;
    }
    if (edge == state::ScreenEdge::none) return Verdict::pass;
    if (drag_active && now - s.last_drag_edge_ms.load(kRelaxed) <= kDragRepeatMs) return Verdict::pass;
    s.drag_edge_active.store(true, kRelaxed);
    s.last_drag_edge_ms.store(now, kRelaxed);
    events_.push(DragAtEdge{edge, scale, rect.left, rect.top, rect.right, rect.bottom, x, y});
    return Verdict::pass;
  }

  // After the button is released, the drag state clears only once the cursor is well inside the
  // monitor. At scale 1 on 0..1920 that means 290 < x < 1629, and likewise 190 pixels from the top
  // and bottom.
  if (!left_down && drag_active) {
    const auto h = static_cast<std::int32_t>(std::lround(290.0 * scale));
    const auto v = static_cast<std::int32_t>(std::lround(190.0 * scale));
    if (rect.left + h < x && x < (rect.right - 1) - h && rect.top + v < y && y < (rect.bottom - 1) - v) {
      s.drag_edge_active.store(false, kRelaxed);
      events_.push(DragLeftEdge{});
    }
  }

  // A held button blocks crossing, matching the check in begin_capture.
  if (s.buttons_down.load(kRelaxed) != 0) return Verdict::pass;
  const auto crossing = detect_edge_crossing(capture_edges, at, rect, screen_);
  if (!crossing) return Verdict::pass;
  // The monitor and the return point are stored before capture starts, so end_capture can use
  // them.
  s.crossing_edge.store(crossing->crossed.edge, kRelaxed);
  s.crossing_left.store(rect.left, kRelaxed);
  s.crossing_top.store(rect.top, kRelaxed);
  s.crossing_right.store(rect.right, kRelaxed);
  s.crossing_bottom.store(rect.bottom, kRelaxed);
  s.saved_x.store(crossing->return_x, kRelaxed);
  s.saved_y.store(crossing->return_y, kRelaxed);
  begin_capture(crossing->crossed);
  return Verdict::swallow;
}

// The button mask is kept current even when not capturing, so begin_capture can refuse while a
// button is held.
Verdict InputSharingEngine::button(PointerButton button, bool down) {
  const std::uint8_t bit = button_bit(button);
  if (down) {
    state_.buttons_down.fetch_or(bit, kRelaxed);
  } else {
    state_.buttons_down.fetch_and(static_cast<std::uint8_t>(~bit), kRelaxed);
  }
  if (button == PointerButton::left) state_.left_button_down.store(down, kRelaxed);
  if (!capturing()) return Verdict::pass;
  events_.push(ButtonChange{std::string(button_name(button)), down});
  return Verdict::swallow;
}

Verdict InputSharingEngine::wheel(std::int32_t delta, bool horizontal) {
  if (!capturing()) return Verdict::pass;
  const bool ctrl = state_.ctrl_down.load(kRelaxed);
  // The Ctrl state at the time of the turn travels with the event.
  events_.push(horizontal ? WheelTurn{delta, 0, ctrl} : WheelTurn{0, delta, ctrl});
  return Verdict::swallow;
}

Verdict InputSharingEngine::key(std::uint32_t vk, std::uint32_t scan_code, bool down) {
  auto& s = state_;
  // Each extra code in a group sets the same flag as the named constant before it; key-ups clear
  // it.
  switch (vk) {
    case kVkCtrl:
    case 162:
    case 163:
      s.ctrl_down.store(down, kRelaxed);
      break;
    case kVkAlt:
    case 164:
    case 165:
      s.alt_down.store(down, kRelaxed);
      break;
    case kVkShift:
    case 160:
    case 161:
      s.shift_down.store(down, kRelaxed);
      break;
    case kVkLeftWin:
    case kVkRightWin:
      s.win_down.store(down, kRelaxed);
      break;
    default:
      break;
  }

  // Scroll Lock, or S with Ctrl and Alt held, toggles capture on key-down and is always swallowed.
  // Starting capture this way also needs sharing enabled, a phone connected and no button held.
  if (down &&
      (vk == kVkScrollLock || (vk == kVkS && s.ctrl_down.load(kRelaxed) && s.alt_down.load(kRelaxed)))) {
    if (capturing()) {
      end_capture(std::nullopt);
    } else if (s.enabled.load(kRelaxed) && s.connected.load(kRelaxed) && s.buttons_down.load(kRelaxed) == 0) {
      save_cursor();
      begin_capture(std::nullopt);
    }
    return Verdict::swallow;
  }

  if (!capturing()) return Verdict::pass;
  // While capturing, modifier key-downs are swallowed and key-ups pass through to the PC. Caps
  // Lock passes both ways. Other key-ups are swallowed, and only key-downs are queued.
  if ((vk >= kVkShift && vk <= kVkAlt) || (vk >= 160 && vk <= 165)) {
    return down ? Verdict::swallow : Verdict::pass;
  }
  if (vk == kVkCapsLock) return Verdict::pass;
  if (!down) return Verdict::swallow;
  if (vk == kVkEscape) {
    const std::uint64_t now = clock_();
    // Two Escape presses within 450 ms end capture. The first one is still queued as a key.
    const std::uint64_t previous = s.last_escape_ms.exchange(now, kRelaxed);
    if (now - previous <= kDoubleEscapeMs) {
      end_capture(std::nullopt);
      return Verdict::swallow;
    }
  }
  events_.push(KeyDown{vk, scan_code, s.ctrl_down.load(kRelaxed), s.alt_down.load(kRelaxed),
                       s.shift_down.load(kRelaxed)});
  return Verdict::swallow;
}

void InputSharingEngine::apply_input_routing(const records::InputConfig& config, bool any_phone_connected,
                                             std::uint8_t all_edges, std::uint8_t active_edges,
                                             bool target_locked) {
  auto& s = state_;
  s.enabled.store(config.enabled, kRelaxed);
  s.default_edge.store(state::edge_from_name(config.edge), kRelaxed);
  s.drop_edges.store(all_edges, kRelaxed);
  s.capture_edges.store(active_edges, kRelaxed);
  s.edge_drag_drop.store(config.edge_drag_drop, kRelaxed);
  // A NaN sensitivity gives 0.3, and others are held to 0.3..3.5 and stored as a percentage; 2.0
  // is stored as 200. A mode other than "telex" or "vni" stores method 0.
  const float sensitivity =
      std::isnan(config.sensitivity) ? 0.3f : std::clamp(config.sensitivity, 0.3f, 3.5f);
  s.speed_percent.store(static_cast<std::uint32_t>(sensitivity * 100.0f), kRelaxed);
  std::uint8_t method = 0;
  if (config.vietnamese_mode == "telex") method = 1;
  if (config.vietnamese_mode == "vni") method = 2;
  s.typing_method.store(method, kRelaxed);
  s.connected.store(any_phone_connected, kRelaxed);
  // Capture ends when the target is locked, no phone is connected or sharing is disabled.
  if (target_locked || !(any_phone_connected && config.enabled)) end_capture(std::nullopt);
}

void InputSharingEngine::release_capture() {
  end_capture(std::nullopt);
}

void InputSharingEngine::return_capture_at(float ratio) {
  if (!capturing()) return;
  // A NaN ratio gives 0.05, and others are held to 0.05..0.95, the same range as a crossing's
  // ratio.
  end_capture(std::isnan(ratio) ? 0.05f : std::clamp(ratio, 0.05f, 0.95f));
}

// Returns whether capture is on afterwards. Turning it on needs a connected phone, installed hooks
// and no held button. The cursor is saved first, so ending capture returns it there.
bool InputSharingEngine::toggle_capture() {
  if (capturing()) {
    end_capture(std::nullopt);
    return false;
  }
  if (!state_.connected.load(kRelaxed)) return false;
  // Without the hooks the phone would be told it has the PC's mouse and keyboard while the PC keeps them.
  if (!state_.hooks_installed.load(kRelaxed)) return false;
  if (state_.buttons_down.load(kRelaxed) != 0) return false;
  save_cursor();
  return begin_capture(std::nullopt);
}

}  // namespace hv::input
