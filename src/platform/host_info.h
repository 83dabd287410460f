#pragma once

#include <optional>
#include <string>

namespace hv::platform {

// What the system tells about the PC itself.
class HostInfo {
 public:
  virtual ~HostInfo() = default;

  // The PC's host name exactly as the system reports it. The bytes are not checked: they may be empty or
  // not valid UTF-8, which the caller decides about. Empty optional: the name cannot be read.
  virtual std::optional<std::string> host_name() const = 0;
};

}  // namespace hv::platform
