/*
 * Tests the discovery pieces as plain functions and small objects: the beacon's JSON text,
 * recognising a discover request, picking the LAN address to reply with, deciding which senders
 * are neighbours, per-address reply limits, the tick counter that paces passes and the notifier
 * that hands on a wake-up. No sockets are opened. Addresses come from boost::asio's make_address
 * and times are built from a fixed steady_clock point, so every case is deterministic.
 */
#include "discovery/beacon.h"

#include <gtest/gtest.h>

#include "discovery/notifier.h"
#include "discovery/reply_gate.h"
#include "discovery/ticker.h"

namespace hv::discovery {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

TEST(DiscoveryBeacon, WritesItsKeysInOrderAndLeavesOutAMissingAccountTag) {
  DiscoveryBeacon beacon{.device_id = "6f1c2d3e-0000-4000-8000-000000000001",
                         .device_name = "Bàn \"làm\" việc",
                         .ip = "192.168.1.20",
                         .control_port = 45871,
                         .tls_fingerprint = std::string(64, 'f')};
  // The keys are expected in this fixed order, and the quotes inside the device name are escaped
  // as \". The text is built without its closing brace so that both cases can share it.
  const std::string common =
      R"({"type":"beacon","app":"Halvorantis","version":1,"deviceId":"6f1c2d3e-0000-4000-8000-000000000001",)"
      R"("deviceName":"Bàn \"làm\" việc","platform":"windows","ip":"192.168.1.20","controlPort":45871,)"
      R"("tlsFingerprint":")" +
      std::string(64, 'f') + "\"";
  EXPECT_EQ(write_discovery_beacon(beacon), common + "}");  // nine keys, no accountTag at all
  beacon.account_tag = "0123456789abcdef";
  // accountTag, when set, is appended last, after tlsFingerprint.
  EXPECT_EQ(write_discovery_beacon(beacon), common + R"(,"accountTag":"0123456789abcdef"})");
}

TEST(DiscoveryRequest, NeedsTheQuotedMarkerAndTheProductNameByteForByte) {
  struct Case {
    std::string_view payload;
    bool answered;
  };
  // A payload is answered when it contains the quoted "discover" and the exact product name
  // anywhere, in any order, with matching letter case. A longer word such as discovery fails
  // because its quote does not follow the r.
  const Case cases[] = {
      {R"({"type":"discover","app":"Halvorantis"})", true},
      {R"("discover" Halvorantis)", true},
      {R"(Halvorantis...."discover")", true},
      {R"(xx"discover"yyHalvorantiszz)", true},
      {R"({"type":"discover","app":"halvorantis"})", false},  // other letter case
      {R"({"type":"discover","app":"HALVORANTIS"})", false},
      {R"({"type":"Discover","app":"Halvorantis"})", false},
      {R"(discover Halvorantis)", false},  // marker without quotes
      {R"('discover' Halvorantis)", false},
      {R"({"type":"discover","app":"Other"})", false},
      {R"({"type":"discovery","app":"Halvorantis"})", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_discovery_request(bytes(c.payload)), c.answered) << c.payload;
  }
  // Both markers present but the text is not valid UTF-8.
  EXPECT_FALSE(is_discovery_request(bytes("\"discover\" Halvorantis \xFF")));
  // These bytes encode a UTF-16 surrogate, which is invalid in UTF-8, so the payload is refused
  // even though both markers are present.
  EXPECT_FALSE(is_discovery_request(bytes("\"discover\" Halvorantis \xED\xA0\x80")));  // a surrogate
  // The length 22 keeps the NUL between the markers (10 + 1 + 11 bytes). A NUL is valid UTF-8 and
  // does not end the payload.
  EXPECT_TRUE(is_discovery_request(bytes(std::string("\"discover\"\0Halvorantis", 22))));
}

TEST(DiscoveryReply, CarriesTheLanAddressThatSharesTheSendersFirstThreeOctets) {
  const std::vector<base::LanAddress> lan = {{"10.0.0.5", "10.0.0.255"},
                                             {"192.168.1.20", "192.168.1.255"},
                                             {"192.168.1.21", "192.168.1.255"},
                                             {"1.2.3.4", "1.2.3.255"}};
  struct Case {
    platform::Ipv4Octets sender;
    std::optional<std::string> ip;
  };
  const Case cases[] = {
      {{192, 168, 1, 50}, "192.168.1.20"},  // the first of two matches
      {{10, 0, 0, 9}, "10.0.0.5"},
      {{172, 20, 0, 9}, std::nullopt},  // the beacon then carries the state's address
      {{192, 168, 2, 50}, std::nullopt},
      {{1, 2, 33, 4}, std::nullopt},  // "1.2.3" is not a prefix of "1.2.33"
      {{127, 0, 0, 1}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reply_address_for(c.sender, lan), c.ip) << int(c.sender[0]) << "." << int(c.sender[2]);
  }
  EXPECT_EQ(reply_address_for({10, 0, 0, 9}, {}), std::nullopt);
}

TEST(DiscoveryReplyGate, AnswersNeighboursOnly) {
  const auto adapter = [](std::string name, std::vector<platform::Ipv4Octets> ipv4,
                          std::vector<std::uint8_t> prefix, bool loopback = false) {
    return platform::NetworkAdapter{.id = name,
                                    .friendly_name = name,
                                    .ipv4 = std::move(ipv4),
                                    .ipv4_prefix = std::move(prefix),
                                    .loopback = loopback};
  };
  // Each address pairs with the prefix at the same index. An adapter with no prefix counts as /24,
  // /4 is too wide to count, and the loopback adapter's addresses add no subnet beyond the fixed
  // loopback range.
  const std::vector<platform::NetworkAdapter> adapters = {
      adapter("lo", {{127, 0, 0, 1}, {198, 51, 100, 7}}, {8, 24}, /*loopback=*/true),
      adapter("eth0", {{203, 0, 113, 10}}, {23}),
      adapter("wlan0", {{192, 0, 2, 10}}, {}),  // no prefix told: a /24
      adapter("odd", {{8, 8, 8, 8}}, {4}),      // too wide to count
  };
  const auto subnets = adapter_subnets(adapters);
  struct Case {
    const char* source;
    bool answered;
  };
  const Case cases[] = {
      {"127.0.0.1", true},       {"127.200.0.9", true},
      {"169.254.10.1", true},    {"10.255.0.1", true},
      {"172.16.0.1", true},      {"172.31.255.254", true},
      {"172.32.0.1", false},     {"192.168.200.1", true},
      {"192.169.0.1", false},    {"100.64.0.1", true},
      {"100.127.255.254", true}, {"100.128.0.1", false},
      {"203.0.112.1", true},     {"203.0.113.254", true},
      {"203.0.114.1", false},  // eth0's /23
      {"192.0.2.99", true},      {"192.0.3.1", false},
      {"198.51.100.8", false},  // lo's extra address
      {"8.8.4.4", false},        {"::1", true},
      {"fe80::1", true},         {"fc00::1", true},
      {"fdab:cdef::1", true},    {"fe00::1", false},
      {"2001:db8::1", false},    {"::ffff:10.0.0.1", true},
      {"::ffff:8.8.4.4", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_neighbour(boost::asio::ip::make_address(c.source), subnets), c.answered) << c.source;
  }
  EXPECT_FALSE(is_neighbour(boost::asio::ip::make_address("203.0.112.1"), {}));
}

TEST(DiscoveryReplyRate, AFewRepliesToOneAddressEachWindow) {
  using namespace std::chrono_literals;
  ReplyRate rate;  // one second
  const auto at = std::chrono::steady_clock::time_point{} + 1h;
  const auto phone = boost::asio::ip::make_address("192.168.1.50");
  // The test expects allowed replies at 0, 100, 200 ms and so on within one window; the next reply
  // at 999 ms is refused. Another address keeps its own count, and the same address is allowed
  // again once 1 s has passed.
  for (int i = 0; i < ReplyRate::kRepliesPerWindow; ++i) EXPECT_TRUE(rate.allow(phone, at + 100ms * i));
  EXPECT_FALSE(rate.allow(phone, at + 999ms));
  EXPECT_TRUE(rate.allow(boost::asio::ip::make_address("192.168.1.51"), at + 999ms));  // its own count
  EXPECT_TRUE(rate.allow(phone, at + 1s));                                             // a new window

  // The table of addresses is bounded, yet a new address is always answered: a full table forgets the
  // address it counted longest ago. The addresses counted since then keep their counts.
  ReplyRate full;
  const auto forged = [](std::uint32_t i) {
    // Makes distinct 10.x addresses from a counter, so 1,100 calls fill the bounded table with new
    // entries.
    return boost::asio::ip::address(boost::asio::ip::address_v4(0x0a000000 + i));
  };
  for (std::uint32_t i = 0; i < 1'100; ++i) ASSERT_TRUE(full.allow(forged(i), at));
  EXPECT_TRUE(full.allow(phone, at + 500ms));
  // forged(1'099) was counted most recently, so it keeps its one reply and is allowed only
  // kRepliesPerWindow − 1 more in the window.
  for (int i = 1; i < ReplyRate::kRepliesPerWindow; ++i) EXPECT_TRUE(full.allow(forged(1'099), at + 500ms));
  EXPECT_FALSE(full.allow(forged(1'099), at + 500ms));
  EXPECT_TRUE(full.allow(forged(0), at + 500ms));  // forgotten, so counted from nothing
}

TEST(DiscoveryTicker, CounterRunsEveryThirdTickWhilePhonesAreConnected) {
  struct Step {
    std::size_t phones;
    std::uint8_t before;
    bool pass;
    std::uint8_t after;
  };
  // With phones, a pass runs when the counter is a multiple of 3, and the counter then steps by
  // one as a uint8_t, wrapping 255 to 0. Because 255 and 0 are both multiples of 3, the wrap gives
  // two passes in a row. Without phones, every tick passes and the counter is reset to 0.
  const Step steps[] = {
      {0, 0, true, 0},      {0, 7, true, 0},  // no phone: every tick, counter back to 0
      {1, 0, true, 1},      {1, 1, false, 2}, {2, 2, false, 3}, {1, 3, true, 4}, {1, 254, false, 255},  //
      {1, 255, true, 0},    {1, 0, true, 1},  // 255 and the 0 after it: two passes in a row
      {3, 253, false, 254},
  };
  for (const auto& s : steps) {
    std::uint8_t counter = s.before;
    EXPECT_EQ(tick_runs_pass(counter, s.phones), s.pass) << int(s.before);
    EXPECT_EQ(counter, s.after) << int(s.before);
  }

  // A run of ticks with one phone, from a wake-up (counter 0): passes at ticks 1, 4, 7, ...
  std::uint8_t counter = 0;
  std::vector<int> passes;
  for (int tick = 1; tick <= 10; ++tick) {
    if (tick_runs_pass(counter, 1)) passes.push_back(tick);
  }
  // Starting from 0, the counter values 0, 3, 6 and 9 fall on ticks 1, 4, 7 and 10.
  EXPECT_EQ(passes, (std::vector<int>{1, 4, 7, 10}));
}

TEST(DiscoveryNotifier, RemembersOneWakeUpForTheNextListener) {
  DiscoveryNotifier notifier;
  int woken = 0;
  notifier.announce_now();
  // Only one pending wake-up is kept, however many announcements arrive with no listener, so the
  // listener below runs once.
  notifier.announce_now();  // merges with the one already remembered
  notifier.listen([&] { ++woken; });
  EXPECT_EQ(woken, 1);
  notifier.announce_now();
  EXPECT_EQ(woken, 2);

  // After stop_listening, an announcement is stored again and is handed to the next listener, once
  // only.
  notifier.stop_listening();
  notifier.announce_now();
  EXPECT_EQ(woken, 2);
  int second = 0;
  notifier.listen([&] { ++second; });
  EXPECT_EQ(second, 1);
  notifier.listen([&] { ++second; });  // nothing remembered any more
  EXPECT_EQ(second, 1);
}

}  // namespace
}  // namespace hv::discovery
