#pragma once

#include <string_view>

namespace hv::platform {

enum class NotifierAnswer {
  Shown,    // the desktop took the notification
  Refused,  // it could not be shown (no notification server, or it said no)
};

// Shows one desktop notification. Blocking: called from the notification queue's own thread, only there.
class DesktopNotifier {
 public:
  virtual ~DesktopNotifier() = default;
  virtual NotifierAnswer show(std::string_view title, std::string_view body) = 0;
};

}  // namespace hv::platform
