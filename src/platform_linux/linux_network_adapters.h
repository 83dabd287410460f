#pragma once

#include "platform/network_adapters.h"

namespace hv::platform {

// Adapters from getifaddrs(); an adapter's id and friendly name are both its interface name. Default
// routes come from the kernel's routing table.
class LinuxNetworkAdapters final : public NetworkAdapters {
 public:
  std::optional<std::vector<NetworkAdapter>> adapters() const override;
  std::vector<std::string> default_route_interfaces() const override;
};

}  // namespace hv::platform
