/*
 * Tests the USB watcher against a fake adb written into a temporary folder that is the only search
 * path. Each UsbWatch::tick may probe adb through a counting runner, and a status comes out only
 * when what it found has changed. The tests drive tick with a steady clock they move by hand, so a
 * probe shows up as a change in runner_.runs and no real time passes. signal_wifi_clients_usb is
 * checked on a test state's phone queues and log. usb_watch_task runs on a real io_context and a
 * one-thread pool, and its results are read back from the fake adb's call log and the shell's
 * events.
 */
#include "usb/usb_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <thread>

#include "platform_linux/linux_process_runner.h"
#include "support/eventually.h"
#include "support/fake_adb.h"
#include "support/log_capture.h"
#include "support/state_fixture.h"
#include "support/temp_folder.h"
#include "usb/usb_texts.h"

namespace hv::usb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::CountingRunner;
using testing::fake_adb_body;
using testing::read_lines;
using testing::write_fake_adb;

// The search path holds only `bin`, empty until a test puts a fake adb there.
class UsbWatchTest : public ::testing::Test {
 protected:
  // bin_ must exist before a fake adb is written into it; a test that never installs adb still
  // gets an empty folder, so adb is missing.
  void SetUp() override { fs::create_directories(bin_); }

  void install_adb(const std::string& body) { write_fake_adb(bin_ / "adb", log_, body); }
  std::vector<std::string> calls() const { return read_lines(log_); }

  // temp_ is declared first because bin_, log_ and search_path_ are initialised from its path in
  // declaration order.
  hv::testing::TempFolder temp_;
  const fs::path bin_ = temp_.path() / "bin";
  const fs::path log_ = temp_.path() / "adb.log";
  testing::SearchPath search_path_{bin_.string()};
  // Each process the bridge runs adds one to runs; the tests compare it before and after a tick to
  // see whether adb was probed.
  CountingRunner runner_{/*hide_own_executable=*/true};
};

// Ticks every 4 s on a clock the test moves; adb is installed (with no phone) at `adb_appears`.
TEST_F(UsbWatchTest, AMissingAdbIsProbedAtMostOnceAMinute) {
  struct Case {
    std::optional<std::chrono::seconds> adb_appears;
    std::vector<int> probes;     // seconds at which a probe ran
    std::vector<int> published;  // seconds at which a status came out
  };
  // Trace of the second case: ticks fall at 0, 4, 8 and so on, so adb is installed at 32, the
  // first tick not before 30. The missing adb is next probed at 60 and found there. From then on
  // every tick probes, but the unchanged empty list publishes nothing.
  const Case cases[] = {
      {std::nullopt, {0, 60, 120}, {0}},
      // Found again at the first probe after it appeared: published even with no phone, then quiet.
      {30s, {0, 60, 64, 68, 72}, {0, 60}},
  };
  for (const auto& c : cases) {
    // Each case starts without adb, since the case before may have installed one; runner_ is
    // shared, so its count keeps growing across cases.
    fs::remove(bin_ / "adb");
    UsbBridge bridge(runner_, AdbPlaces{});
    UsbWatch watch(bridge);
    std::vector<int> probes, published;
    const Clock::time_point start{};
    // The first case runs to 128 so that the probe at 120 falls inside; the second stops at 72,
    // after three ticks with adb present.
    for (int second = 0; second <= (c.adb_appears ? 72 : 130); second += 4) {
      // Installs only once, at the first tick not before adb_appears.
      if (c.adb_appears && second >= c.adb_appears->count() && !fs::exists(bin_ / "adb")) {
        install_adb(fake_adb_body("List of devices attached\n"));
      }
      const int before = runner_.runs;
      auto status = watch.tick(start + std::chrono::seconds(second));
      if (runner_.runs != before) probes.push_back(second);
      if (status) published.push_back(second);
      if (status) {
        // The first status reports adb missing; the one at 60 in the second case reports no phone.
        EXPECT_EQ(status->message, second == 0 ? kAdbMissingWatchText : kNoPhoneWatchText) << second;
      }
    }
    EXPECT_EQ(probes, c.probes);
    EXPECT_EQ(published, c.published);
  }
}

TEST_F(UsbWatchTest, ThePhoneListIsWatchedForChanges) {
  UsbBridge bridge(runner_, AdbPlaces{});
  UsbWatch watch(bridge);
  using List = std::vector<std::string>;
  struct Step {
    const char* listing;
    std::optional<List> published;  // devices of the status published, none when quiet
  };
  // Each step rewrites the fake adb with a new listing and ticks 4 s after the last. A status
  // comes out only when the listed serials differ from the last published ones. The empty list is
  // still published once, with the bridge inactive.
  const Step steps[] = {
      {"S1\tdevice\n", List{"S1"}},
      {"S1\tdevice\n", std::nullopt},
      {"S1\tdevice\nS2\tdevice\n", List{"S1", "S2"}},  // set up again for every listed phone
      {"S2\tdevice\n", List{"S2"}},                    // one unplugged
      {"", List{}},                                    // the last one unplugged
      {"", std::nullopt},
  };
  Clock::time_point now{};
  for (const auto& step : steps) {
    install_adb(fake_adb_body(std::string("List of devices attached\n") + step.listing));
    auto status = watch.tick(now += 4s);
    ASSERT_EQ(status.has_value(), step.published.has_value()) << step.listing;
    if (status) {
      EXPECT_EQ(status->devices, *step.published);
      // bridge_active follows whether any phone is listed: true for S1 or S2, false for the empty
      // list.
      EXPECT_EQ(status->bridge_active, !step.published->empty());
    }
  }
}

TEST(SignalWifiClientsUsb, SwitchesOnlyPhonesNotOnUsb) {
  state::testing::TestState test;
  hv::testing::LogCapture log("usb");
  auto wifi = test.add_phone("wifi");
  auto usb = test.add_phone("usb");
  // The queue of "full" is filled by the Ping sent below, so the switch meant for it is lost
  // rather than queued behind the Ping.
  auto full = test.add_phone("full", false, 1);
  {
    // The write guard lives only inside this block, so it is released before
    // signal_wifi_clients_usb runs.
    auto inner = test.state.inner->write();
    inner->devices.find("wifi")->device.transport = "wifi";
    inner->devices.find("usb")->device.transport = "usb";
    inner->devices.find("full")->device.transport = "wifi";
    ASSERT_TRUE(inner->devices.find("full")->outbox.try_send(protocol::Ping{}));
  }
  signal_wifi_clients_usb(test.state);

  EXPECT_EQ(state::testing::next_message(wifi), protocol::WireMessage(protocol::TransportSwitch{
                                                    .mode = "usb", .ip = "127.0.0.1", .port = 45871}));
  EXPECT_FALSE(state::testing::next_message(usb).has_value());
  EXPECT_EQ(state::testing::next_message(full), protocol::WireMessage(protocol::Ping{}));
  EXPECT_FALSE(state::testing::next_message(full).has_value());  // its queue was full: dropped
  // The count of 2 includes the phone whose queue was full: the log counts Wi-Fi phones, not
  // delivered switches.
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "info USB ADB ready — signaling 2 Wi-Fi client(s) for seamless USB hot-swap"});

  // A state with only a USB phone has no Wi-Fi client to signal, and then nothing is logged.
  log.clear();
  state::testing::TestState only_usb;
  auto receiver = only_usb.add_phone("usb");
  only_usb.state.inner->write()->devices.find("usb")->device.transport = "usb";
  signal_wifi_clients_usb(only_usb.state);
  EXPECT_TRUE(log.lines().empty());
}

// The watcher task on a real executor and blocking pool, with short ticks.
TEST_F(UsbWatchTest, TheTaskPublishesTheBridgeAndSwitchesWifiPhonesOnce) {
  // S2 is unauthorized, so only S1 is expected among the published devices.
  install_adb(fake_adb_body("List of devices attached\nS1\tdevice\nS2\tunauthorized\n"));
  state::testing::TestState test;
  auto phone = test.add_phone("p1");
  test.state.inner->write()->devices.find("p1")->device.transport = "wifi";

  UsbSettings settings;
  // A 20 ms period lets the six "devices" calls waited for below arrive quickly; the wait is
  // bounded at 10 s.
  settings.watch_period = 20ms;
  UsbBridge bridge(runner_, AdbPlaces{}, settings);
  boost::asio::io_context io;
  boost::asio::thread_pool pool(1);
  boost::asio::co_spawn(io, usb_watch_task(test.state, bridge, pool), boost::asio::detached);
  std::thread worker([&] { io.run(); });

  // Wait (bounded) for a few ticks after the first.
  hv::testing::eventually(
      [&] {
        auto lines = calls();
        return std::count(lines.begin(), lines.end(), "devices") >= 6;
      },
      10s);
  // io is stopped and both threads are joined before the state is read, so no later tick can
  // change the status or the adb log during the checks.
  io.stop();
  worker.join();
  pool.join();

  EXPECT_EQ(test.state.inner->read()->usb_status,
            (records::UsbStatus{true, {"S1"}, true, std::string(kBridgeActiveText)}));
  auto lines = calls();
  EXPECT_GE(std::count(lines.begin(), lines.end(), "devices"), 6);
  // The three "-s " calls come from setting up S1 on the first tick; the later ticks, with the
  // same listing, add none.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with("-s "); }), 3)
      << "later ticks with the same list run no reverse";
  // Published once: one "state-updated" with the status in its snapshot.
  auto events = test.shell->events();
  // Six or more ticks ran, yet only one state-updated event came out, because the device list
  // never changed after the first tick.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].payload.find(R"("usbStatus":{"adbFound":true,"devices":["S1"],"bridgeActive":true,)"),
            std::string::npos);
  EXPECT_EQ(state::testing::next_message(phone), protocol::WireMessage(protocol::TransportSwitch{
                                                     .mode = "usb", .ip = "127.0.0.1", .port = 45871}));
  // The Wi-Fi phone gets exactly one transport switch, though the task ticked many times.
  EXPECT_FALSE(state::testing::next_message(phone).has_value());
}

}  // namespace
}  // namespace hv::usb
