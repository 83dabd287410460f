#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/network_adapters.h"

namespace hv::testing {

// Adapters and default routes as the test lists them. Empty optional adapters: the listing fails.
class FakeNetworkAdapters final : public platform::NetworkAdapters {
 public:
  FakeNetworkAdapters() = default;
  FakeNetworkAdapters(std::optional<std::vector<platform::NetworkAdapter>> adapters,
                      std::vector<std::string> default_routes = {})
      : adapters_(std::move(adapters)), default_routes_(std::move(default_routes)) {}

  std::optional<std::vector<platform::NetworkAdapter>> adapters() const override { return adapters_; }
  std::vector<std::string> default_route_interfaces() const override { return default_routes_; }

  // An adapter whose id is its friendly name.
  static platform::NetworkAdapter adapter(std::string name, std::vector<platform::Ipv4Octets> ipv4) {
    return platform::NetworkAdapter{
        .id = name, .friendly_name = name, .ipv4 = std::move(ipv4), .ipv4_prefix = {}, .loopback = false};
  }

 private:
  std::optional<std::vector<platform::NetworkAdapter>> adapters_ = std::vector<platform::NetworkAdapter>{};
  std::vector<std::string> default_routes_;
};

}  // namespace hv::testing
