#pragma once

#include <cstdint>
#include <optional>

namespace hv::platform {

// A rectangle in screen pixels; right and bottom are one past the last pixel.
struct ScreenRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const ScreenRect&) const = default;
};

struct ScreenPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

// One monitor: its full rectangle and its scale (the monitor's pixels per 96 of a logical inch), as the
// system reports it (the caller clamps it).
struct MonitorInfo {
  ScreenRect rect;
  double dpi_scale = 1.0;
};

// The monitors and the cursor. Every call may come from any thread and returns at once.
class ScreenInfo {
 public:
  virtual ~ScreenInfo() = default;

  // The monitor nearest to the point (the one holding it, else the closest); none when none is known.
  virtual std::optional<MonitorInfo> nearest_monitor(ScreenPoint point) const = 0;
  // Whether some monitor holds the point.
  virtual bool monitor_at(ScreenPoint point) const = 0;
  // The primary monitor's rectangle; none when none is known.
  virtual std::optional<ScreenRect> primary_monitor() const = 0;
  // The rectangle around every monitor.
  virtual ScreenRect virtual_screen() const = 0;
  // Where the cursor is; none when it cannot be read.
  virtual std::optional<ScreenPoint> cursor() const = 0;
  virtual void set_cursor(ScreenPoint point) = 0;
};

}  // namespace hv::platform
