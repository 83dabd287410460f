// The program's parts started and stopped in process, in a private network namespace (discovery broadcasts).
#include "app/program.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/linux/linux_elevated_launcher.h"
#include "platform/linux/linux_files.h"
#include "platform/linux/linux_network_adapters.h"
#include "platform/linux/linux_phone_services.h"
#include "platform/linux/memory_clipboard.h"
#include "platform/linux/linux_private_files.h"
#include "platform/linux/linux_private_temp.h"
#include "platform/linux/linux_session_locker.h"
#include "platform/linux/no_display.h"
#include "support/fake_desktop_shell.h"
#include "support/fake_file_revealer.h"
#include "support/fake_host_info.h"
#include "support/fake_known_folders.h"
#include "support/fake_shell.h"
#include "support/missing_facility.h"
#include "support/private_network.h"
#include "support/temp_folder.h"

namespace hv::app {
namespace {

using namespace std::chrono_literals;

class OnlyInstance final : public platform::SingleInstance {
 public:
  bool ensure_single_instance() override { return true; }
};

// No outside program is found (adb, openers): nothing leaves the test.
class NoPrograms final : public platform::ProcessRunner {
 public:
  std::expected<platform::ProcessResult, platform::ProcessFailure> run(
      const platform::ProcessRequest& request) const override {
    return std::unexpected(platform::ProcessFailure{platform::ProcessFailure::Kind::StartFailed,
                                                    request.program + ": not found"});
  }
  std::optional<std::filesystem::path> own_executable() const override { return std::nullopt; }
};

// Whether something listens on the port: it cannot be bound then. Binding, unlike connecting, starts no
// connection of the program's.
bool taken(std::uint16_t port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  acceptor.open(boost::asio::ip::tcp::v4(), ec);
  if (!ec) acceptor.bind({boost::asio::ip::address_v4::any(), port}, ec);
  return ec == boost::asio::error::address_in_use;
}

// The ports of the control, data and video servers.
constexpr std::uint16_t kPorts[] = {45871, 45872, 45873};

TEST(ProgramPhases, StartsEveryServiceInATempHomeAndStopsThemAll) {
  if (auto entered = hv::testing::enter_private_network(true); !entered) HV_MISSING_FACILITY(entered.error());
  hv::testing::TempFolder home;
  hv::testing::FakeKnownFolders folders;
  folders.roaming = home.path() / "roaming";
  folders.home = home.path();
  folders.download = home.path() / "Downloads";
  hv::testing::FakeHostInfo host("test-pc");
  OnlyInstance instance;
  NoPrograms runner;
  platform::MemoryClipboard clipboard;
  platform::NoDisplaySynthesizer synthesizer;
  platform::NoDisplayNotifier notifier;
  platform::LinuxSessionLocker locker(runner);
  platform::LinuxUrlOpener url_opener(runner);
  platform::LinuxPrivateTemp temp;
  hv::testing::FakeFileRevealer revealer;
  platform::LinuxElevatedLauncher launcher;
  platform::LinuxFiles transfer_files;
  const ProgramPlatform platform{
      .instance = instance,
      .folders = folders,
      .host = host,
      .adapters = std::make_shared<platform::LinuxNetworkAdapters>(),
      .files = std::make_shared<platform::LinuxPrivateFiles>(),
      .transfer_files = transfer_files,
      .clipboard = clipboard,
      .synthesizer = synthesizer,
      .locker = locker,
      .url_opener = url_opener,
      .notifier = notifier,
      .runner = runner,
      .temp = temp,
      .revealer = revealer,
      .launcher = launcher,
      .screen = nullptr,
      .keyboard = nullptr,
      .input_hooks = nullptr,
      .make_shell = {},
      .elevation_probe = [] { return false; },
      .log_filter = std::nullopt,
      .start_notes = {},
      .clipboard_note = std::nullopt,
  };
  const AppContext context = build_app_context({}, {});
  hv::testing::FakeDesktopShell desktop;

  Program program(platform);
  ASSERT_TRUE(program.start());
  EXPECT_TRUE(std::filesystem::exists(home.path() / "roaming" / "Halvorantis" / "config.json"));
  EXPECT_TRUE(program.router().contains("get_app_state"));
  EXPECT_FALSE(program.router().contains("copy_history_item"));  // needs the shell
  (void)program.attach_shell(desktop, context);
  EXPECT_TRUE(program.router().contains("copy_history_item"));
  program.start_services(std::make_shared<hv::testing::FakeShell>());

  for (std::uint16_t port : kPorts) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!taken(port) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(taken(port)) << port;
  }
  program.stop();
  for (std::uint16_t port : kPorts) EXPECT_FALSE(taken(port)) << port;
  program.stop();  // a second stop does nothing
}

}  // namespace
}  // namespace hv::app

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return hv::testing::run_all_tests();
}
