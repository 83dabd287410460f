/*
 * Declares the HostInfo that gets its name from gethostname.
 */
#pragma once

#include "platform/host_info.h"

namespace hv::platform {

class LinuxHostInfo final : public HostInfo {
 public:
  std::optional<std::string> host_name() const override;
};

}  // namespace hv::platform
