/*
 * Tests how LAN addresses are chosen from the network adapters the platform reports. It uses a
 * fake that returns a fixed adapter list (or none) and the names of adapters that hold a default
 * route. is_virtual_adapter is checked against Windows adapter names and Linux interface prefixes.
 * pick_local_ipv4 must prefer the first private address on a real adapter, then fall back to
 * default-route adapters and finally to 127.0.0.1. list_lan_ipv4 must list each qualifying address
 * once with a /24 broadcast.
 */
#include "base/lan_address.h"

#include <gtest/gtest.h>

#include "support/fake_network_adapters.h"

namespace hv::base {
namespace {

using testing::FakeNetworkAdapters;
using Adapters = std::optional<std::vector<platform::NetworkAdapter>>;

// Forwards to the fake's builder so the case tables stay short.
platform::NetworkAdapter adapter(std::string name, std::vector<platform::Ipv4Octets> ipv4) {
  return FakeNetworkAdapters::adapter(std::move(name), std::move(ipv4));
}

TEST(IsVirtualAdapter, NamesOfVirtualTunnelAndContainerAdapters) {
  struct Case {
    const char* name;
    bool is_virtual;
  };
  const Case cases[] = {
      {"vEthernet (WSL)", true},
      {"vEthernet (Default Switch)", true},
      {"Tailscale", true},
      {"Docker Desktop", true},
      {"VirtualBox Host-Only Network", true},
      {"VMware Network Adapter VMnet8", true},
      {"ZeroTier One [8056c2e21c000001]", true},
      {"WireGuard Tunnel", true},
      {"Cloudflare WARP", true},
      {"OpenVPN Wintun", true},
      {"NordLynx", true},
      {"Local Area Connection* 2 (Wi-Fi Direct Virtual Adapter)", true},
      {"Hyper-V Virtual Ethernet Adapter", true},
      {"Ubuntu (WSL)", true},
      // Linux interface names
      {"docker0", true},
      {"br-3f2a9c1d7e00", true},
      {"veth12ab34c", true},
      {"virbr0", true},
      {"vmnet1", true},
      {"vboxnet0", true},
      {"tun0", true},
      {"tap0", true},
      {"wg0", true},
      {"ztabcdef12", true},
      // real LAN adapters
      {"Wi-Fi", false},
      {"Ethernet 2", false},
      {"eth0", false},
      {"enp3s0", false},
      {"wlan0", false},
      {"wlp2s0", false},
      {"lo", false},
      {"", false},
      {"my-tap0", false},  // the prefixes count only at the start
  };
  // Each name is checked on its own, and a failure prints the adapter name.
  for (const auto& c : cases) EXPECT_EQ(is_virtual_adapter(c.name), c.is_virtual) << c.name;
}

TEST(PickLocalIpv4, ChoosesTheLanAddressPhonesCanReach) {
  struct Case {
    const char* name;
    Adapters adapters;
    std::vector<std::string> default_routes;
    std::string expected;
  };
  const Case cases[] = {
      {"private range wins over an earlier public address",
       Adapters{{adapter("Ethernet", {{8, 8, 4, 4}}), adapter("Wi-Fi", {{192, 168, 1, 20}})}},
       {},
       "192.168.1.20"},
      {"172.32/16 lies outside 172.16/12",
       Adapters{{adapter("Ethernet", {{172, 32, 0, 4}}), adapter("Wi-Fi", {{192, 168, 0, 7}})}},
       {},
       "192.168.0.7"},
      {"only a non-private address", Adapters{{adapter("Ethernet", {{172, 32, 0, 4}})}}, {}, "172.32.0.4"},
      {"edges of 172.16/12",
       Adapters{{adapter("A", {{172, 15, 0, 1}}), adapter("B", {{172, 31, 255, 1}})}},
       {},
       "172.31.255.1"},
      {"first private address in listing order",
       Adapters{
           {adapter("Ethernet", {{10, 1, 2, 3}, {192, 168, 5, 5}}), adapter("Wi-Fi", {{172, 16, 0, 9}})}},
       {},
       "10.1.2.3"},
      {"virtual adapters are skipped",
       Adapters{{adapter("vEthernet (WSL)", {{172, 20, 96, 1}}), adapter("Tailscale", {{100, 101, 102, 103}}),
                 adapter("docker0", {{172, 17, 0, 1}}), adapter("Ethernet 2", {{192, 168, 178, 30}})}},
       {},
       "192.168.178.30"},
      {"loopback and link-local are skipped",
       Adapters{
           {adapter("lo", {{127, 0, 0, 1}}), adapter("Ethernet", {{169, 254, 10, 10}, {169, 253, 0, 1}})}},
       {},
       "169.253.0.1"},
      {"default-route fallback takes a virtual adapter's first address",
       Adapters{{adapter("lo", {{127, 0, 0, 1}}), adapter("wg0", {}),
                 adapter("tun0", {{10, 8, 0, 2}, {10, 8, 0, 3}})}},
       {"wg0", "tun0"},
       "10.8.0.2"},
      {"fallback follows adapter order, not route order",
       Adapters{{adapter("tun1", {{10, 9, 0, 1}}), adapter("tun0", {{10, 8, 0, 2}})}},
       {"tun0", "tun1"},
       "10.9.0.1"},
      {"no IPv4 address at all", Adapters{{adapter("lo", {}), adapter("eth0", {})}}, {"eth0"}, "127.0.0.1"},
      {"adapters cannot be listed", std::nullopt, {"eth0"}, "127.0.0.1"},
  };
  for (const auto& c : cases) {
    FakeNetworkAdapters fake(c.adapters, c.default_routes);
    EXPECT_EQ(pick_local_ipv4(fake), c.expected) << c.name;
  }
}

TEST(ListLanIpv4, QualifyingAddressesOnceWithSlash24Broadcast) {
  FakeNetworkAdapters fake(Adapters{{
      adapter("Ethernet", {{8, 8, 4, 4}, {10, 20, 30, 40}}),
      adapter("vEthernet (WSL)", {{172, 20, 96, 1}}),
      adapter("lo", {{127, 0, 0, 1}}),
      adapter("Wi-Fi", {{169, 254, 1, 1}, {192, 168, 1, 20}, {10, 20, 30, 40}}),
  }});
  // 10.20.30.40 might sit on a /16; its broadcast is still x.y.z.255.
  const std::vector<LanAddress> expected = {
      {"8.8.4.4", "8.8.4.255"}, {"10.20.30.40", "10.20.30.255"}, {"192.168.1.20", "192.168.1.255"}};
  // Comparing whole vectors also checks order, which follows adapter listing order.
  EXPECT_EQ(list_lan_ipv4(fake), expected);

  // When adapters cannot be listed, the result is empty, with no loopback fallback like
  // pick_local_ipv4's.
  EXPECT_TRUE(list_lan_ipv4(FakeNetworkAdapters(std::nullopt, {"eth0"})).empty());
  // Unlike pick_local_ipv4, a virtual adapter holding the default route is not listed.
  EXPECT_TRUE(
      list_lan_ipv4(FakeNetworkAdapters(Adapters{{adapter("docker0", {{172, 17, 0, 1}})}}, {"docker0"}))
          .empty());
}

}  // namespace
}  // namespace hv::base
