/*
 * Exercises UsbBridge against fake adb shell scripts placed in a temporary folder. It covers how
 * find_adb picks and remembers a program, how probe_usb and setup_adb_reverse turn adb's device
 * list into reverse bridges and published statuses, and how run_adb reports output, failures and
 * time limits. Each fake adb appends one line with its arguments to a shared log. calls() then
 * gives the exact sequence of adb runs, and CountingRunner's runs counter proves when a step
 * started nothing at all.
 */
#include "usb/usb_bridge.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <fstream>

#include "platform_linux/linux_process_runner.h"
#include "support/fake_adb.h"
#include "support/fake_known_folders.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"
#include "usb/usb_texts.h"

namespace hv::usb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CountingRunner;
using testing::fake_adb_body;
using testing::read_lines;
using testing::write_fake_adb;

// S1 is usable and S2 is unauthorized, so only S1 is ever bridged from this list.
constexpr std::string_view kTwoPhones = "List of devices attached\nS1\tdevice\nS2\tunauthorized\n";

// Counts the programs started, whatever they are.
// The search path holds only `bin`, which is empty until a test puts a fake adb there.
class UsbBridgeTest : public ::testing::Test {
 protected:
  // The folder must exist before the search path points at it, even in tests that never install an
  // adb.
  void SetUp() override { fs::create_directories(bin_); }

  void install_adb(const std::string& body) { write_fake_adb(bin_ / "adb", log_, body); }
  std::vector<std::string> calls() const { return read_lines(log_); }
  // Removing the log makes the next calls() show only the runs that follow.
  void forget_calls() { fs::remove(log_); }

  // Members initialize in declaration order: bin_ and log_ are built from temp_, and search_path_
  // from bin_, so temp_ must stay first.
  hv::testing::TempFolder temp_;
  const fs::path bin_ = temp_.path() / "bin";
  const fs::path log_ = temp_.path() / "adb.log";
  testing::SearchPath search_path_{bin_.string()};
  CountingRunner runner_;
};

TEST_F(UsbBridgeTest, FindAdbTakesTheFirstCandidateInOrder) {
  const fs::path home = temp_.path() / "home";
  const fs::path android_home = temp_.path() / "android_home";
  const fs::path sdk_root = temp_.path() / "sdk_root";
  const fs::path program = temp_.path() / "program";
  const fs::path at_home = home / "Android/Sdk/platform-tools/adb";
  const fs::path at_android_home = android_home / "platform-tools/adb";
  const fs::path at_sdk_root = sdk_root / "platform-tools/adb";
  const fs::path on_path = bin_ / "adb";
  const fs::path in_resources = program / "resources/adb/adb";
  const fs::path beside = program / "adb/adb";
  // Listed in the order find_adb tries them: the home SDK, ANDROID_HOME, ANDROID_SDK_ROOT, the
  // search path, the program's resources, then beside the program.
  const fs::path all[] = {at_home, at_android_home, at_sdk_root, on_path, in_resources, beside};

  struct Case {
    std::vector<fs::path> present;
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {{at_home, at_android_home, at_sdk_root, on_path, in_resources, beside}, at_home.string()},
      {{at_android_home, at_sdk_root, on_path, in_resources, beside}, at_android_home.string()},
      {{at_sdk_root, on_path, in_resources}, at_sdk_root.string()},
      {{on_path, in_resources, beside}, "adb"},
      {{in_resources, beside}, in_resources.string()},
      {{beside}, beside.string()},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Clearing all six candidates first keeps files from earlier cases out of this one.
    for (const auto& p : all) fs::remove(p);
    for (const auto& p : c.present) write_fake_adb(p, log_, fake_adb_body(""));
    // A fresh bridge per case means no path remembered by an earlier case can win.
    UsbBridge bridge(runner_, AdbPlaces{home, android_home, sdk_root, program});
    EXPECT_EQ(bridge.find_adb(), c.found) << c.present.size() << " candidates present";
  }
}

TEST(AdbPlaces, HomeComesFromTheKnownFoldersAndSdkFoldersFromTheEnvironmentWhenUtf8) {
  struct Case {
    const char* name;
    std::optional<fs::path> home;
    std::optional<std::string> sdk;  // ANDROID_HOME and ANDROID_SDK_ROOT
    std::optional<fs::path> expected_home, expected_sdk;
  };
  // An empty variable counts as unset. A home or SDK value that is not UTF-8 is dropped rather
  // than kept as raw bytes.
  const Case cases[] = {
      {"both set", fs::path("/home/ana"), "/opt/sdk", fs::path("/home/ana"), fs::path("/opt/sdk")},
      {"none known", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"empty variable", fs::path("/home/ana"), "", fs::path("/home/ana"), std::nullopt},
      {"not UTF-8", fs::path("/home/\xff"), "/opt/\xc3", std::nullopt, std::nullopt},
  };
  CountingRunner runner;
  for (const auto& c : cases) {
    hv::testing::FakeKnownFolders folders;
    folders.home = c.home;
    // HOME is the known folders' business: the variable is not read here.
    const base::EnvLookup env = [&c](std::string_view name) -> std::optional<std::string> {
      if (name == "ANDROID_HOME" || name == "ANDROID_SDK_ROOT") return c.sdk;
      // A decoy value: if the variable were read, expected_home would not match.
      if (name == "HOME") return "/not/this/home";
      return std::nullopt;
    };
    const AdbPlaces places = adb_places_of_this_process(runner, folders, env);
    EXPECT_EQ(places.home, c.expected_home) << c.name;
    EXPECT_EQ(places.android_home, c.expected_sdk) << c.name;
    EXPECT_EQ(places.android_sdk_root, c.expected_sdk) << c.name;
  }
}

TEST_F(UsbBridgeTest, FindAdbSkipsUnsetPlacesAndAnAdbOnThePathThatFailsVersion) {
  // The search path adb fails "version" and is skipped. The adb beside the program is accepted
  // without being run, because the log ends up holding only the one "version" call.
  install_adb("exit 1");
  const fs::path beside = temp_.path() / "program/adb/adb";
  write_fake_adb(beside, log_, "exit 0");
  UsbBridge bridge(runner_,
                   AdbPlaces{std::nullopt, std::nullopt, std::nullopt, beside.parent_path().parent_path()});
  EXPECT_EQ(bridge.find_adb(), beside.string());
  EXPECT_EQ(calls(), std::vector<std::string>{"version"});  // only the search path's adb was run
}

TEST_F(UsbBridgeTest, FindAdbRemembersAPathWhileItExists) {
  const fs::path first = temp_.path() / "a/platform-tools/adb";
  const fs::path second = temp_.path() / "b/platform-tools/adb";
  // ANDROID_HOME points at a and ANDROID_SDK_ROOT at b, so at first only b's adb exists.
  UsbBridge bridge(runner_, AdbPlaces{std::nullopt, temp_.path() / "a", temp_.path() / "b", std::nullopt});
  write_fake_adb(second, log_, "exit 0");
  ASSERT_EQ(bridge.find_adb(), second.string());

  // The remembered path wins while it exists, even over an earlier candidate that appears meanwhile.
  write_fake_adb(first, log_, "exit 0");
  EXPECT_EQ(bridge.find_adb(), second.string());
  // Once the remembered file is gone, the search starts over in candidate order and finds a.
  fs::remove(second);
  EXPECT_EQ(bridge.find_adb(), first.string());
  fs::remove(first);
  EXPECT_EQ(bridge.find_adb(), std::nullopt);
}

// After the bare name has been found, it is returned from memory without checking the file or
// running "version" again, so runs stays the same.
TEST_F(UsbBridgeTest, FindAdbNeverTestsTheSearchPathNameAgain) {
  install_adb(fake_adb_body(""));
  UsbBridge bridge(runner_, AdbPlaces{});
  ASSERT_EQ(bridge.find_adb(), "adb");
  fs::remove(bin_ / "adb");
  const int runs = runner_.runs;
  EXPECT_EQ(bridge.find_adb(), "adb");
  EXPECT_EQ(runner_.runs, runs);
}

TEST_F(UsbBridgeTest, BridgesUsablePhonesWithEachArgumentApart) {
  install_adb(fake_adb_body(kTwoPhones));
  hv::testing::LogCapture log("usb");
  UsbBridge bridge(runner_, AdbPlaces{});

  // No previous list and adb not missing, so this first probe publishes a status.
  auto result = bridge.probe_usb(std::nullopt, false);
  EXPECT_TRUE(result.adb_found);
  EXPECT_EQ(result.serials, std::vector<std::string>{"S1"});
  ASSERT_TRUE(result.status.has_value());
  EXPECT_EQ(*result.status, (records::UsbStatus{.adb_found = true,
                                                .devices = {"S1"},
                                                .bridge_active = true,
                                                .message = std::string(kBridgeActiveText)}));
  // find_adb runs "version" and the probe runs "devices". Each usable serial then gets three
  // separate reverse calls, one per port.
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         "version",
                         "devices",
                         "devices",  // the set-up lists the phones once more itself
                         "-s S1 reverse tcp:45871 tcp:45871",
                         "-s S1 reverse tcp:45872 tcp:45872",
                         "-s S1 reverse tcp:45873 tcp:45873",
                     }));
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "info USB ADB reverse bridge active for [\"S1\"] (ports 45871, 45872, 45873)"});

  // The same list at the next probe: nothing to publish, no reverse.
  forget_calls();
  // Passing the previous serials back in: an unchanged list publishes nothing and runs only
  // "devices".
  auto again = bridge.probe_usb(result.serials, false);
  EXPECT_EQ(again.serials, std::vector<std::string>{"S1"});
  EXPECT_FALSE(again.status.has_value());
  EXPECT_EQ(calls(), std::vector<std::string>{"devices"});
}

TEST_F(UsbBridgeTest, ASerialThatLooksLikeShellCodeStaysOneArgument) {
  const fs::path witness = temp_.path() / "witness";
  // If this serial ever passed through a shell, both the command after ";" and the "$(...)"
  // substitution would create the witness file.
  const std::string serial = "x;touch${IFS}" + witness.string() + "$(touch${IFS}" + witness.string() + ")";
  install_adb(fake_adb_body("List of devices attached\n" + serial + "\tdevice\n"));
  UsbBridge bridge(runner_, AdbPlaces{});
  auto status = bridge.setup_adb_reverse();
  EXPECT_EQ(status.devices, std::vector<std::string>{serial});
  EXPECT_FALSE(fs::exists(witness));
  // The whole serial reaches adb intact as a single "-s" value.
  EXPECT_EQ(calls().back(), "-s " + serial + " reverse tcp:45873 tcp:45873");
}

TEST_F(UsbBridgeTest, StatusesOfTheSetUpAndTheProbe) {
  const std::string both = "List of devices attached\nS1\tdevice\nS2\tdevice\n";
  struct Case {
    const char* name;
    std::optional<std::string> adb;  // none: no adb anywhere
    records::UsbStatus setup;
    std::optional<records::UsbStatus> first_probe;
  };
  const Case cases[] = {
      {"no adb",
       std::nullopt,
       {false, {}, false, std::string(kAdbMissingSetupText)},
       records::UsbStatus{false, {}, false, std::string(kAdbMissingWatchText)}},
      {"no phone",
       fake_adb_body("List of devices attached\n\n"),
       {true, {}, false, std::string(kNoPhoneSetupText)},
       records::UsbStatus{true, {}, false, std::string(kNoPhoneWatchText)}},
      {"only unauthorized",
       fake_adb_body("List of devices attached\nS2\tunauthorized\n"),
       {true, {}, false, std::string(kNoPhoneSetupText)},
       records::UsbStatus{true, {}, false, std::string(kNoPhoneWatchText)}},
      {"devices fails",
       "case \"$1\" in version) exit 0 ;; esac; echo boom; exit 1",
       {true, {}, false, std::string(kNoPhoneSetupText)},
       records::UsbStatus{true, {}, false, std::string(kNoPhoneWatchText)}},
      {"one of two fails",
       fake_adb_body(both, {"S2"}),
       {true, {"S1"}, true, std::string(kBridgeActiveText)},
       records::UsbStatus{true, {"S1"}, true, std::string(kBridgeActiveText)}},
      {"all fail",
       fake_adb_body(both, {"S1", "S2"}, "  error: closed  "),
       {true, {"S1", "S2"}, false, std::string(kBridgeFailedPrefix) + "error: closed"},
       records::UsbStatus{true, {"S1", "S2"}, false, std::string(kBridgeFailedPrefix) + "error: closed"}},
  };
  for (const auto& c : cases) {
    fs::remove(bin_ / "adb");
    if (c.adb) install_adb(*c.adb);
    // Fresh bridges so that setup and probe each search for adb from scratch.
    EXPECT_EQ(UsbBridge(runner_, AdbPlaces{}).setup_adb_reverse(), c.setup) << c.name;
    auto probe = UsbBridge(runner_, AdbPlaces{}).probe_usb(std::nullopt, false);
    EXPECT_EQ(probe.status, c.first_probe) << c.name;
    EXPECT_EQ(probe.adb_found, c.adb.has_value()) << c.name;
  }
}

TEST_F(UsbBridgeTest, ProbePublishesOnlyChangesAndTheFirstFindAfterAMissingAdb) {
  install_adb(fake_adb_body(kTwoPhones));
  UsbBridge bridge(runner_, AdbPlaces{});
  using List = std::vector<std::string>;
  struct Case {
    const char* name;
    std::optional<List> last;
    bool was_missing;
    bool publishes;
  };
  // The cases run one after another on the same bridge. A status is published for the first probe,
  // for any change in the list, or when adb was missing before, even if the list matches.
  const Case cases[] = {
      {"first probe", std::nullopt, false, true},
      {"same list", List{"S1"}, false, false},
      {"phone added", List{}, false, true},
      {"phone swapped", List{"S9"}, false, true},
      {"same list but adb was missing", List{"S1"}, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bridge.probe_usb(c.last, c.was_missing).status.has_value(), c.publishes) << c.name;
  }

  // Without adb, the missing status goes out only when adb was not already missing.
  fs::remove(bin_ / "adb");
  UsbBridge none(runner_, AdbPlaces{});
  // adb was present before, so its disappearance is published once.
  EXPECT_TRUE(none.probe_usb(List{"S1"}, false).status.has_value());
  auto quiet = none.probe_usb(List{}, true);
  EXPECT_FALSE(quiet.status.has_value());
  EXPECT_FALSE(quiet.adb_found);
  // Without adb, no serials are reported.
  EXPECT_TRUE(quiet.serials.empty());
}

TEST_F(UsbBridgeTest, RunAdbErrorTexts) {
  // On success only stdout counts and stderr is dropped. On failure stdout and stderr are joined
  // as the error text.
  install_adb(
      "case \"$1\" in\n"
      "  ok) printf 'fine\\377'; printf 'ignored' >&2; exit 0 ;;\n"
      "  fail) printf 'out '; printf 'err\\n' >&2; exit 2 ;;\n"
      "esac");
  UsbBridge bridge(runner_, AdbPlaces{});
  // The byte 0xFF is not valid UTF-8 and comes back as U+FFFD.
  EXPECT_EQ(bridge.run_adb("adb", {"ok"}), "fine\uFFFD");
  EXPECT_EQ(bridge.run_adb("adb", {"fail"}), std::unexpected(std::string("out err\n")));
  // A program that cannot be started gives the system's error text.
  EXPECT_EQ(bridge.run_adb((temp_.path() / "missing").string(), {"version"}),
            std::unexpected(std::string("No such file or directory")));
}

TEST_F(UsbBridgeTest, AHangingAdbIsKilledAtTheShortenedLimit) {
  install_adb("exec /bin/sleep 30");
  UsbSettings settings;
  // Even with a zero limit, the run has to end with the timed-out text long before the 30 s sleep
  // would.
  settings.adb_time_limit = 0s;
  UsbBridge bridge(runner_, AdbPlaces{}, settings);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(bridge.run_adb("adb", {"devices"}), std::unexpected(std::string(kAdbTimedOutText)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(UsbBridgeTest, AnAdbThatLeavesAChildHoldingItsOutputReturnsAtOnce) {
  const fs::path pid_file = temp_.path() / "server.pid";
  // Like adb starting its server: the child keeps the output pipes open long after adb itself is done.
  install_adb("/bin/sleep 30 & echo $! > '" + pid_file.string() +
              "'\nprintf 'List of devices attached\\n'; exit 0");
  UsbBridge bridge(runner_, AdbPlaces{});
  const auto start = std::chrono::steady_clock::now();
  auto output = bridge.run_adb("adb", {"devices"});
  const auto took = std::chrono::steady_clock::now() - start;
  // The background sleep is killed so it does not outlive the test. If the pid file was never
  // written, server stays 0 and kill is skipped, since kill(0) would signal the whole process
  // group.
  pid_t server = 0;
  std::ifstream(pid_file) >> server;
  if (server > 0) ::kill(server, SIGKILL);
  EXPECT_EQ(output, "List of devices attached\n");
  EXPECT_LT(took, 10s);  // waiting for the child would take its whole 30 s
}

}  // namespace
}  // namespace hv::usb
