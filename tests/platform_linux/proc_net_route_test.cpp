/*
 * Tests parse_default_route_interfaces on /proc/net/route text, a header followed by rows of
 * hexadecimal fields. It returns, in table order and each only once, the interfaces that have an
 * up route whose destination and mask are both zero.
 */
#include "platform_linux/proc_net_route.h"

#include <gtest/gtest.h>

namespace hv::platform {
namespace {

// A header alone yields nothing, so the parser never takes this line as a route.
constexpr const char* kHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

struct RouteCase {
  const char* name;
  std::string rows;
  std::vector<std::string> expected;
};

TEST(ProcNetRoute, FindsUpDefaultRoutesInTableOrder) {
  // The flags 0003 and 0001 both carry the up bit, but 0002 does not. The tun0 row is separated by
  // spaces and has no final newline, yet it still counts. A short row or a non-hex destination is
  // skipped without ending the parse.
  const RouteCase cases[] = {
      {"one default route",
       "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
       "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n",
       {"eth0"}},
      {"two interfaces, repeated name kept once",
       "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
       "eth1\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
       "wlan0\t00000000\t0201A8C0\t0003\t0\t0\t700\t00000000\t0\t0\t0\n",
       {"wlan0", "eth1"}},
      {"route that is down", "eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n", {}},
      {"destination 0 with a mask is not a default route",
       "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t000000FF\t0\t0\t0\n",
       {}},
      {"short and garbled rows are skipped",
       "eth0\t00000000\n"
       "eth0\tzz000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
       "tun0 00000000 00000000 0001 0 0 0 00000000 0 0 0",
       {"tun0"}},
  };
  for (const auto& c : cases) {
    // Each case's rows are appended to the header, as the kernel's file begins.
    EXPECT_EQ(parse_default_route_interfaces(kHeader + c.rows), c.expected) << c.name;
  }
}

TEST(ProcNetRoute, HeaderAloneOrNothingGivesNoRoute) {
  EXPECT_TRUE(parse_default_route_interfaces("").empty());
  EXPECT_TRUE(parse_default_route_interfaces(kHeader).empty());
}

}  // namespace
}  // namespace hv::platform
