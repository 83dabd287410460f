#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hv::platform {

// Interface names of the usable IPv4 default routes (destination and mask 0.0.0.0, route up) in the
// kernel's routing table as /proc/net/route shows it, in table order, each name once.
std::vector<std::string> parse_default_route_interfaces(std::string_view proc_net_route);

}  // namespace hv::platform
