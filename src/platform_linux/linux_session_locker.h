#pragma once

#include "platform/input_synthesizer.h"
#include "platform/process_runner.h"

namespace hv::platform {

// Asks the session's screen saver to lock (org.freedesktop.ScreenSaver.Lock on the session bus), else
// runs "xdg-screensaver lock".
class LinuxSessionLocker final : public SessionLocker {
 public:
  explicit LinuxSessionLocker(const ProcessRunner& runner) : runner_(runner) {}
  void lock_session() override;

 private:
  const ProcessRunner& runner_;
};

}  // namespace hv::platform
