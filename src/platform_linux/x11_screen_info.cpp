#include "platform_linux/x11_screen_info.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "platform_linux/x11_display_loss.h"

namespace hv::platform {

namespace {

bool contains(const ScreenRect& r, ScreenPoint p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

std::int64_t distance_squared(const ScreenRect& r, ScreenPoint p) {
  const std::int64_t dx = p.x < r.left ? r.left - p.x : (p.x >= r.right ? p.x - r.right + 1 : 0);
  const std::int64_t dy = p.y < r.top ? r.top - p.y : (p.y >= r.bottom ? p.y - r.bottom + 1 : 0);
  return dx * dx + dy * dy;
}

std::string root_resources(Display* display) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, 0, 1 << 20, False,
                         XA_STRING, &type, &format, &items, &after, &data) == Success &&
      data != nullptr) {
    out.assign(reinterpret_cast<const char*>(data), items);
  }
  if (data != nullptr) XFree(data);
  return out;
}

}  // namespace

double xft_dpi_scale(const std::string& resources) {
  std::string_view rest(resources);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (!line.starts_with("Xft.dpi:")) continue;
    line.remove_prefix(8);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    double dpi = 0;
    const auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), dpi);
    (void)ptr;
    if (ec == std::errc() && dpi > 0) return dpi / 96.0;
  }
  return 1.0;
}

std::unique_ptr<X11ScreenInfo> X11ScreenInfo::open(const char* display_name) {
  Display* display = XOpenDisplay(display_name);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (display != nullptr &&
      (!XRRQueryExtension(display, &event_base, &error_base) || !XRRQueryVersion(display, &major, &minor) ||
       major < 1 || (major == 1 && minor < 5))) {
    XCloseDisplay(display);
    display = nullptr;
  }
  return std::unique_ptr<X11ScreenInfo>(new X11ScreenInfo(display));
}

X11ScreenInfo::X11ScreenInfo(Display* display)
    : display_(display), loss_(display != nullptr ? std::make_unique<DisplayLoss>(display) : nullptr) {}

bool X11ScreenInfo::gone() const {
  return display_ == nullptr || loss_->lost();
}

X11ScreenInfo::~X11ScreenInfo() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

void X11ScreenInfo::refresh() const {
  if (gone()) {
    monitors_.clear();
    return;
  }
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(display_, DefaultRootWindow(display_), True, &count);
  monitors_.clear();
  primary_ = 0;
  bool found_primary = false;
  for (int i = 0; i < count; ++i) {
    const auto& m = monitors[i];
    if (m.primary && !found_primary) {
      primary_ = monitors_.size();
      found_primary = true;
    }
    monitors_.push_back({m.x, m.y, m.x + m.width, m.y + m.height});
  }
  if (monitors != nullptr) XRRFreeMonitors(monitors);
  scale_ = xft_dpi_scale(root_resources(display_));
}

std::optional<MonitorInfo> X11ScreenInfo::nearest_monitor(ScreenPoint point) const {
  std::lock_guard lock(mutex_);
  refresh();
  std::optional<MonitorInfo> best;
  std::int64_t best_distance = 0;
  for (const auto& rect : monitors_) {
    const std::int64_t d = distance_squared(rect, point);
    if (!best || d < best_distance) {
      best = MonitorInfo{rect, scale_};
      best_distance = d;
    }
  }
  return best;
}

bool X11ScreenInfo::monitor_at(ScreenPoint point) const {
  std::lock_guard lock(mutex_);
  if (monitors_.empty()) refresh();
  for (const auto& rect : monitors_) {
    if (contains(rect, point)) return true;
  }
  return false;
}

std::optional<ScreenRect> X11ScreenInfo::primary_monitor() const {
  std::lock_guard lock(mutex_);
  refresh();
  if (monitors_.empty()) return std::nullopt;
  return monitors_[primary_];
}

ScreenRect X11ScreenInfo::virtual_screen() const {
  std::lock_guard lock(mutex_);
  if (gone()) return {};
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display_, DefaultRootWindow(display_), &attributes)) return {};
  return {0, 0, attributes.width, attributes.height};
}

std::optional<ScreenPoint> X11ScreenInfo::cursor() const {
  std::lock_guard lock(mutex_);
  if (gone()) return std::nullopt;
  Window root = 0, child = 0;
  int x = 0, y = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &wx, &wy, &mask)) {
    return std::nullopt;
  }
  return ScreenPoint{x, y};
}

void X11ScreenInfo::set_cursor(ScreenPoint point) {
  std::lock_guard lock(mutex_);
  if (gone()) return;
  XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, point.x, point.y);
  // Done before anything that follows on another connection.
  XSync(display_, False);
}

}  // namespace hv::platform
