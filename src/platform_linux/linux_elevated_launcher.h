#pragma once

#include "platform/elevated_launcher.h"

namespace hv::platform {

// Linux starts no copy with administrator rights: a copy run as root could not reach the user's display,
// session bus or data folder. Every request is refused, and the single-instance guard is never let go.
class LinuxElevatedLauncher final : public ElevatedLauncher {
 public:
  std::expected<void, std::string> relaunch_elevated() const override {
    return std::unexpected(std::string(kElevationRefused));
  }
};

}  // namespace hv::platform
