// The program's parts started and stopped in process, in a private network namespace (discovery broadcasts).
#include "app/program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform_linux/linux_elevated_launcher.h"
#include "platform_linux/linux_files.h"
#include "platform_linux/linux_network_adapters.h"
#include "platform_linux/linux_phone_services.h"
#include "platform_linux/linux_private_files.h"
#include "platform_linux/linux_private_temp.h"
#include "platform_linux/linux_session_locker.h"
#include "platform_linux/memory_clipboard.h"
#include "platform_linux/no_display.h"
#include "protocol/frame.h"
#include "state/proven_addresses.h"
#include "support/descriptors.h"
#include "support/eventually.h"
#include "support/fake_desktop_shell.h"
#include "support/fake_file_revealer.h"
#include "support/fake_host_info.h"
#include "support/fake_known_folders.h"
#include "support/fake_shell.h"
#include "support/missing_facility.h"
#include "support/phone.h"
#include "support/private_network.h"
#include "support/temp_folder.h"

namespace hv::app {
namespace {

using namespace std::chrono_literals;

class OnlyInstance final : public platform::SingleInstance {
 public:
  platform::InstanceCheck ensure_single_instance() override { return {}; }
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

// Whether a socket of this network listens on the TCP port (a connection's own socket on it does not count).
// Reading the kernel's table, unlike connecting, starts no connection of the program's.
bool taken(std::uint16_t port) {
  for (const char* table : {"/proc/thread-self/net/tcp", "/proc/thread-self/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      const auto colon = local.rfind(':');
      if (colon != std::string::npos && std::stoul(local.substr(colon + 1), nullptr, 16) == port &&
          state == "0A") {
        return true;
      }
    }
  }
  return false;
}

// The ports of the control, data and video servers.
constexpr std::uint16_t kPorts[] = {45871, 45872, 45873};

// The program's platform over a temporary home, with no desktop, no outside programs and memory for a
// clipboard. Made inside the private network (the adapters are read there).
class ProgramPhases : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto entered = hv::testing::enter_private_network(true); !entered)
      HV_MISSING_FACILITY(entered.error());
    folders.roaming = home.path() / "roaming";
    folders.home = home.path();
    folders.download = home.path() / "Downloads";
    platform.emplace(ProgramPlatform{
        .instance = instance,
        .folders = folders,
        .host = host,
        .adapters = std::make_shared<platform::LinuxNetworkAdapters>(),
        .files = std::make_shared<platform::LinuxPrivateFiles>(),
        .transfer_files = transfer_files,
        .clipboard = clipboard,
        .clipboard_reach = records::ClipboardReach::system,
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
        .clipboard_warning = std::nullopt,
    });
  }

  // Starts every phase and waits until the three servers listen.
  void start(Program& program) {
    ASSERT_TRUE(program.start());
    (void)program.attach_shell(desktop, context);
    program.start_services(std::make_shared<hv::testing::FakeShell>());
    for (std::uint16_t port : kPorts) {
      ASSERT_TRUE(hv::testing::eventually([&] { return taken(port); }, 30s)) << port;
    }
  }

  hv::testing::TempFolder home;
  hv::testing::FakeKnownFolders folders;
  hv::testing::FakeHostInfo host{"test-pc"};
  OnlyInstance instance;
  NoPrograms runner;
  platform::MemoryClipboard clipboard;
  platform::NoDisplaySynthesizer synthesizer;
  platform::NoDisplayNotifier notifier;
  platform::LinuxSessionLocker locker{runner};
  platform::LinuxUrlOpener url_opener{runner};
  platform::LinuxPrivateTemp temp;
  hv::testing::FakeFileRevealer revealer;
  platform::LinuxElevatedLauncher launcher;
  platform::LinuxFiles transfer_files;
  std::optional<ProgramPlatform> platform;
  const AppContext context = build_app_context({}, {});
  hv::testing::FakeDesktopShell desktop;
};

TEST_F(ProgramPhases, StartsEveryServiceInATempHomeAndStopsThemAll) {
  Program program(*platform);
  ASSERT_TRUE(program.start());
  EXPECT_TRUE(std::filesystem::exists(home.path() / "roaming" / "Halvorantis" / "config.json"));
  EXPECT_TRUE(program.router().contains("get_app_state"));
  EXPECT_FALSE(program.router().contains("copy_history_item"));  // needs the shell
  (void)program.attach_shell(desktop, context);
  EXPECT_TRUE(program.router().contains("copy_history_item"));
  program.start_services(std::make_shared<hv::testing::FakeShell>());

  for (std::uint16_t port : kPorts) {
    EXPECT_TRUE(hv::testing::eventually([&] { return taken(port); }, 30s)) << port;
  }
  program.stop();
  for (std::uint16_t port : kPorts) EXPECT_FALSE(taken(port)) << port;
  program.stop();  // a second stop does nothing
}

// The process ends without waiting for the blocking pool: an address proved just before the end is on disk
// once the way out (or a stop, which drops what the pool had queued) has written the save still queued.
TEST_F(ProgramPhases, AnAddressProvedJustBeforeTheEndIsOnDisk) {
  Program program(*platform);
  ASSERT_TRUE(program.start());
  const auto file = home.path() / "roaming" / "Halvorantis" / state::kProvenAddressesFileName;
  const auto saved = [&] {
    std::vector<std::string> sources;
    if (auto read = state::read_proven_addresses(hv::testing::read_file(file), 256)) {
      for (const auto& entry : *read) sources.push_back(entry.source.to_string());
    }
    return sources;
  };
  const std::string mark = base::ProvenSources::token_mark("token");
  program.state().proven->prove(boost::asio::ip::make_address("10.0.0.1"), mark,
                                std::chrono::steady_clock::now());
  program.write_queued_saves();
  EXPECT_EQ(saved(), std::vector<std::string>{"10.0.0.1"});
  program.state().proven->prove(boost::asio::ip::make_address("10.0.0.2"), mark,
                                std::chrono::steady_clock::now());
  program.stop();
  EXPECT_EQ(saved(), (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
}

// A program started from this one (by our own launcher or by a library such as the web engine) inherits
// nothing the program opened: not its listeners, not a phone's link.
TEST_F(ProgramPhases, APhonesLinkAndTheListenersAreClosedOnExec) {
  const auto before = hv::testing::open_descriptors();
  Program program(*platform);
  ASSERT_NO_FATAL_FAILURE(start(program));
  auto phone = hv::testing::Phone::connect(kPorts[0]);
  ASSERT_TRUE(phone) << phone.error();
  const std::string pin = program.state().inner->read()->pin;
  auto paired = phone->pair(hv::testing::pin_request("phone-1", pin));
  ASSERT_TRUE(paired) << paired.error();
  ASSERT_TRUE(paired->accepted);
  // The test's own end of the link is no descriptor of the program's.
  const std::set<std::string> phone_end = hv::testing::sockets_on_local_port("tcp", phone->local_port());
  ASSERT_EQ(phone_end.size(), 1u);
  EXPECT_EQ(hv::testing::inheritable_since(before, phone_end), std::vector<std::string>{});
  program.stop();
}

// Video connections left at every step of their opening, with the paired phone that mirroring reports to:
// the phones hold on, or go away as the program stops. The stop takes each connection down with nothing left
// behind that outlives what it uses.
TEST_F(ProgramPhases, StopsWhileVideoConnectionsAreAtEveryStepOfTheirOpening) {
  using hv::testing::Phone;
  enum class Step { tcp, tls_started, tls_done, half_request, request_sent, reply_read };
  const Step steps[] = {Step::tcp,          Step::tls_started,  Step::tls_done,
                        Step::half_request, Step::request_sent, Step::reply_read};
  enum class Phones { hold_on, leave_before_stop, leave_during_stop };
  for (const Phones phones_do : {Phones::hold_on, Phones::leave_before_stop, Phones::leave_during_stop}) {
    SCOPED_TRACE(phones_do == Phones::hold_on             ? "the phones hold on"
                 : phones_do == Phones::leave_before_stop ? "the phones go away just before the stop"
                                                          : "the phones go away during the stop");
    Program program(*platform);
    ASSERT_NO_FATAL_FAILURE(start(program));
    auto control = Phone::connect(kPorts[0]);
    ASSERT_TRUE(control) << control.error();
    const std::string pin = program.state().inner->read()->pin;
    auto paired = control->pair(hv::testing::pin_request("phone-1", pin));
    ASSERT_TRUE(paired) << paired.error();
    ASSERT_TRUE(paired->accepted && paired->auth_token);
    const std::string request = hv::testing::video_handshake_json(*paired->auth_token);
    const auto frame = [](std::string_view body) {
      const auto prefix = protocol::encode_length_prefix(static_cast<std::uint32_t>(body.size()));
      return std::string(reinterpret_cast<const char*>(prefix.data()), prefix.size()) + std::string(body);
    };
    std::vector<Phone> phones;
    for (const Step step : steps) {
      auto phone = Phone::connect_tcp(kPorts[2]);
      ASSERT_TRUE(phone) << phone.error();
      if (step == Step::tls_started) {
        ASSERT_TRUE(phone->start_handshake());
      } else if (step >= Step::tls_done) {
        ASSERT_TRUE(phone->handshake());
      }
      if (step == Step::half_request) {
        ASSERT_TRUE(phone->send_raw(frame(request).substr(0, 10)));
      } else if (step >= Step::request_sent) {
        ASSERT_TRUE(phone->send_frame(request));
      }
      if (step == Step::reply_read) {
        EXPECT_EQ(phone->receive_body(), R"({"ok":true})");
      }
      phones.push_back(std::move(*phone));
    }
    // The live session's start has reached the state.
    EXPECT_TRUE(hv::testing::eventually([&] { return program.state().inner->read()->mirror_active; }, 30s));

    std::thread leaving;
    if (phones_do == Phones::leave_before_stop) phones.clear();
    if (phones_do == Phones::leave_during_stop) leaving = std::thread([&phones] { phones.clear(); });
    program.stop();
    if (leaving.joinable()) leaving.join();
    EXPECT_FALSE(taken(kPorts[2]));
  }
}

}  // namespace
}  // namespace hv::app

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return hv::testing::run_all_tests();
}
