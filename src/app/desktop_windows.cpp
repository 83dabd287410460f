/*
 * Places and shows the main window and the floating drop zone through the desktop shell. Each
 * public call only posts a lambda to the shell's thread, where the matching `_now` method does the
 * work, so the work runs in the order of the calls. The atomic `dropzone_auto_shown_` flag records
 * whether the drop zone is up because of an edge drag. `show_dropzone_near_edge_now` sets it when
 * it creates the drop zone or reveals a hidden one, `toggle_dropzone_now` clears it, and
 * `hide_auto_shown_dropzone_now` hides only while it is set. `dropzone_position` turns an edge
 * anchor into a top-left corner in physical pixels, using helpers that saturate or wrap instead of
 * overflowing.
 */
#include "app/desktop_windows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace hv::app {

namespace {

// To the nearest integer (halves away from zero), saturated to 32 bits; not a number gives 0.
std::int32_t round_saturated(double v) {
  // NaN is handled before rounding because converting NaN to an integer is undefined.
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // The limits compare as doubles; both convert exactly. For example 3e9 saturates to 2147483647
  // and -3e9 to -2147483648.
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(r);
}

// 32-bit arithmetic that wraps on overflow instead of being undefined.
std::int32_t wrap(std::int64_t v) {
  // Going through uint32 keeps the low 32 bits, so for example 2147483648 becomes -2147483648
  // instead of being undefined.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

// Unlike std::clamp, this accepts lo > hi, for a monitor smaller than the box plus its margins. In
// that case lo wins, so the box keeps its top or left margin. For example v=500, lo=116, hi=50
// gives 116.
std::int32_t clamp_low_first(std::int32_t v, std::int32_t lo, std::int32_t hi) {
  if (lo > hi || v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

}  // namespace

platform::WindowSpec dropzone_window_spec(bool focus) {
  return platform::WindowSpec{
      .label = std::string(kDropzoneWindow),
      .url = "index.html?mode=dropzone",
      .title = "Halvorantis Drop Zone",
      .width = 250,
      .height = 145,
      .min_width = std::nullopt,
      .min_height = std::nullopt,
      .max_width = std::nullopt,
      .max_height = std::nullopt,
      .resizable = false,
      .decorations = false,
      .always_on_top = true,
      .skip_taskbar = true,
      .focus = focus,
      .visible = true,
  };
}

platform::PhysicalPosition dropzone_position(const state::DropzoneAnchor& a) {
  // NaN stays NaN through the clamp, and rounds to 0 below.
  const double s = std::isnan(a.scale) ? a.scale : std::clamp(a.scale, 1.0, 4.0);
  // At scale 1.5 this gives w=390, h=228, m=24 and g=9; a scale of 0.5 is first raised to 1,
  // giving 260, 152, 16 and 6.
  const std::int32_t w = round_saturated(260 * s);
  const std::int32_t h = round_saturated(152 * s);
  const std::int32_t m = round_saturated(16 * s);
  const std::int32_t g = round_saturated(6 * s);
  // Centres the box on the cursor's y and keeps it m from the top and bottom. For example, with
  // top 0, bottom 1080, cursor 1070 and scale 1, 994 is clamped into [16, 912] and gives 912.
  const auto along_y = [&] {
    return clamp_low_first(wrap(std::int64_t{a.cursor_y} - h / 2), wrap(std::int64_t{a.top} + m),
                           wrap(std::int64_t{a.bottom} - h - m));
  };
  const auto along_x = [&] {
    return clamp_low_first(wrap(std::int64_t{a.cursor_x} - w / 2), wrap(std::int64_t{a.left} + m),
                           wrap(std::int64_t{a.right} - w - m));
  };
  // The box sits g inside the edge it belongs to. On the right and bottom edges its own width or
  // height is subtracted, so its far side lands g inside.
  if (a.edge == state::ScreenEdge::left) return {wrap(std::int64_t{a.left} + g), along_y()};
  if (a.edge == state::ScreenEdge::right) return {wrap(std::int64_t{a.right} - w - g), along_y()};
  if (a.edge == state::ScreenEdge::top) return {along_x(), wrap(std::int64_t{a.top} + g)};
  if (a.edge == state::ScreenEdge::bottom) return {along_x(), wrap(std::int64_t{a.bottom} - h - g)};
  // For any other edge value the offsets 12 and 120 are not scaled; only the box width w is.
  return {wrap(std::int64_t{a.right} - w - 12), wrap(std::int64_t{a.top} + 120)};
}

void DesktopWindows::show_main_window() {
  // Posting instead of calling keeps every window change on the shell's thread, in the order of
  // the calls.
  shell_.run_on_shell_thread([this] { show_main_window_now(); });
}

void DesktopWindows::toggle_dropzone(bool hide_allowed) {
  shell_.run_on_shell_thread([this, hide_allowed] { toggle_dropzone_now(hide_allowed); });
}

void DesktopWindows::show_dropzone_near_edge(state::DropzoneAnchor anchor) {
  // The anchor moves into the lambda, so the posted work owns its copy after this call returns.
  shell_.run_on_shell_thread([this, anchor = std::move(anchor)] { show_dropzone_near_edge_now(anchor); });
}

void DesktopWindows::hide_auto_shown_dropzone() {
  shell_.run_on_shell_thread([this] { hide_auto_shown_dropzone_now(); });
}

// Window failures are ignored throughout: the call goes on, or ends, as if the step had worked.

void DesktopWindows::show_main_window_now() {
  // An existing window only needs restoring, showing and focusing; the spec is used only to create
  // one.
  if (shell_.window_exists(kMainWindow)) {
    (void)shell_.unminimize_window(kMainWindow);
    (void)shell_.show_window(kMainWindow);
    (void)shell_.focus_window(kMainWindow);
    return;
  }
  // With no main window spec, a missing main window cannot be made and the call does nothing.
  if (!main_window_) return;
  if (!shell_.create_window(*main_window_)) return;
  (void)shell_.show_window(kMainWindow);
  (void)shell_.focus_window(kMainWindow);
}

void DesktopWindows::toggle_dropzone_now(bool hide_allowed) {
  // A drop zone the user toggles is the user's: a drag leaving an edge no longer hides it.
  dropzone_auto_shown_.store(false);
  // A newly created drop zone takes the focus, because the user asked for it.
  if (!shell_.window_exists(kDropzoneWindow)) {
    (void)shell_.create_window(dropzone_window_spec(true));
    return;
  }
  auto visible = shell_.window_visible(kDropzoneWindow);
  // An empty optional (visibility unknown) falls through to show, as does a visible window when
  // hiding is not allowed.
  if (visible && *visible && hide_allowed) {
    (void)shell_.hide_window(kDropzoneWindow);
    return;
  }
  (void)shell_.show_window(kDropzoneWindow);
  (void)shell_.focus_window(kDropzoneWindow);
}

void DesktopWindows::show_dropzone_near_edge_now(const state::DropzoneAnchor& anchor) {
  // The position is computed before any window is made, so a new window and an existing one are
  // both moved the same way.
  const platform::PhysicalPosition position = dropzone_position(anchor);
  if (!shell_.window_exists(kDropzoneWindow)) {
    // The flag is set before creation and the window is made without focus. If creation fails, the
    // call returns with the flag still set; a later hide only clears it.
    dropzone_auto_shown_.store(true);
    if (!shell_.create_window(dropzone_window_spec(false))) return;
  } else {
    // One the user opened stays the user's.
    auto visible = shell_.window_visible(kDropzoneWindow);
    // An empty optional counts as hidden, so that drop zone becomes auto-shown too.
    if (!visible || !*visible) dropzone_auto_shown_.store(true);
  }
  (void)shell_.move_window(kDropzoneWindow, position);
  (void)shell_.show_window(kDropzoneWindow);
}

void DesktopWindows::hide_auto_shown_dropzone_now() {
  // exchange reads and clears in one step, so only one of several queued hides acts on a given
  // auto-show.
  if (!dropzone_auto_shown_.exchange(false)) return;
  // The drag edge in input sharing is cleared even when no drop zone window exists any more.
  input_->clear_drag_edge();
  if (shell_.window_exists(kDropzoneWindow)) (void)shell_.hide_window(kDropzoneWindow);
}

}  // namespace hv::app
