#pragma once

#include <string_view>

namespace hv::platform {

// Shows one desktop notification. Blocking: called from the notification queue's own thread.
class DesktopNotifier {
 public:
  virtual ~DesktopNotifier() = default;
  virtual void show(std::string_view title, std::string_view body) = 0;
};

}  // namespace hv::platform
