#include "platform_linux/no_display.h"

#include "base/logger.h"

namespace hv::platform {

void NoDisplayHooks::run(InputHookSink& sink) {
  base::named_logger("input")->warn("Failed to install Win32 low-level input hooks");
  sink.hooks_ready(false, false);
}

}  // namespace hv::platform
