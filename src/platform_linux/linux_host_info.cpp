#include "platform_linux/linux_host_info.h"

#include <limits.h>
#include <unistd.h>

#include <array>

namespace hv::platform {

std::optional<std::string> LinuxHostInfo::host_name() const {
  std::array<char, HOST_NAME_MAX + 1> buffer{};
  if (gethostname(buffer.data(), buffer.size()) != 0) return std::nullopt;
  // POSIX leaves termination unspecified when the name was cut.
  buffer.back() = '\0';
  return std::string(buffer.data());
}

}  // namespace hv::platform
