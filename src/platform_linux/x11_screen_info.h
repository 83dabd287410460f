#pragma once

// The monitors as the X server's RandR 1.5 lists them (the primary is the one marked so, else the first),
// the scale from the Xft.dpi resource divided by 96, the root window as the virtual screen, and the pointer.

#include <X11/Xlib.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen_info.h"

namespace hv::platform {

class DisplayLoss;

class X11ScreenInfo final : public ScreenInfo {
 public:
  // Without a display (or without RandR 1.5), and once it went away, it knows no monitor, and the cursor
  // cannot be read or set.
  static std::unique_ptr<X11ScreenInfo> open(const char* display_name = nullptr);
  ~X11ScreenInfo() override;

  std::optional<MonitorInfo> nearest_monitor(ScreenPoint point) const override;
  bool monitor_at(ScreenPoint point) const override;
  std::optional<ScreenRect> primary_monitor() const override;
  ScreenRect virtual_screen() const override;
  std::optional<ScreenPoint> cursor() const override;
  void set_cursor(ScreenPoint point) override;

 private:
  explicit X11ScreenInfo(Display* display);
  // No display, or it went away.
  bool gone() const;
  // Reads the monitors and the scale again; under the lock.
  void refresh() const;

  mutable std::mutex mutex_;
  Display* display_;
  std::unique_ptr<DisplayLoss> loss_;
  mutable std::vector<ScreenRect> monitors_;
  mutable std::size_t primary_ = 0;
  mutable double scale_ = 1.0;
};

// The Xft.dpi value of X resources text, divided by 96; 1 without one.
double xft_dpi_scale(const std::string& resources);

}  // namespace hv::platform
