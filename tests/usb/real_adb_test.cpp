// The real adb from the system. It runs inside a private network namespace, with a server port, home and
// temporary folder of its own, and the server it starts is ended before the test does.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "platform_linux/linux_process_runner.h"
#include "support/eventually.h"
#include "support/fake_adb.h"
#include "support/missing_facility.h"
#include "support/private_network.h"
#include "support/temp_folder.h"
#include "usb/usb_bridge.h"

namespace hv::usb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint16_t kServerPort = 15037;

bool something_listens_on(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// Processes whose command line names our server port (adb's server runs as "adb -L tcp:PORT fork-server").
int adb_servers_on(std::uint16_t port) {
  const std::string needle = "tcp:" + std::to_string(port);
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(in)), {});
    if (cmdline.find(needle) != std::string::npos && cmdline.find("fork-server") != std::string::npos)
      ++count;
  }
  return count;
}

TEST(RealAdb, VersionAndDevicesRunAndTheServerIsGoneAfterwards) {
  if (auto entered = hv::testing::enter_private_network(); !entered) HV_MISSING_FACILITY(entered.error());
  hv::testing::TempFolder temp;
  UsbSettings settings;
  settings.adb_time_limit = 20s;  // starting the server may take a while on a loaded machine
  settings.adb_environment = {{"ANDROID_ADB_SERVER_PORT", std::to_string(kServerPort)},
                              {"HOME", temp.path().string()},
                              {"TMPDIR", temp.path().string()}};
  platform::LinuxProcessRunner runner;
  UsbBridge bridge(runner, AdbPlaces{}, settings);
  ASSERT_EQ(bridge.find_adb(), "adb") << "the system's adb should be on the search path";

  struct KillServer {
    UsbBridge& bridge;
    ~KillServer() { (void)bridge.run_adb("adb", {"kill-server"}); }
  } kill_server{bridge};

  auto version = bridge.run_adb("adb", {"version"});
  ASSERT_TRUE(version.has_value()) << version.error();
  EXPECT_TRUE(version->starts_with("Android Debug Bridge version")) << *version;

  auto devices = bridge.run_adb("adb", {"devices"});
  ASSERT_TRUE(devices.has_value()) << devices.error();
  EXPECT_NE(devices->find("List of devices attached"), std::string::npos) << *devices;
  EXPECT_TRUE(something_listens_on(kServerPort));

  auto killed = bridge.run_adb("adb", {"kill-server"});
  EXPECT_TRUE(killed.has_value()) << killed.error();
  hv::testing::eventually(
      [&] { return !something_listens_on(kServerPort) && adb_servers_on(kServerPort) == 0; }, 5s);
  EXPECT_FALSE(something_listens_on(kServerPort));
  EXPECT_EQ(adb_servers_on(kServerPort), 0);
}

}  // namespace
}  // namespace hv::usb
