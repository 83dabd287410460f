#pragma once

#include <string_view>

#include "platform/desktop_notifier.h"

namespace hv::platform {

// Desktop notifications through the session's notification server (libnotify, app name "Halvorantis").
// Without a server a notification is refused; one that appears later takes the next. The body is sent as
// plain text, or markup-escaped when the server reads markup in bodies. Nothing is logged, and nothing is
// closed later: the server keeps the notification as long as it likes.
class LibnotifyNotifier final : public DesktopNotifier {
 public:
  NotifierAnswer show(std::string_view title, std::string_view body) override;
};

}  // namespace hv::platform
