// The real program, started as a child in a private network namespace: its socket, its commands, a phone
// pairing on the control port, a second copy, and its end on SIGTERM; and the program with its control port
// taken.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <regex>

#include "app/host_client.h"
#include "app/program_process.h"
#include "json/value.h"
#include "support/phone.h"
#include "support/private_network.h"

namespace hv::app::testing {
namespace {

const char* g_binary = nullptr;
bool g_private_network = false;

std::optional<json::Value> parse(const std::string& text) {
  auto v = json::parse(text);
  if (!v) return std::nullopt;
  return std::move(*v);
}

bool port_free(int type, std::uint16_t port) {
  int fd = ::socket(AF_INET, type, 0);
  int on = 1;
  if (type == SOCK_STREAM) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  ::close(fd);
  return ok;
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_private_network) GTEST_SKIP() << "no private network namespace: the program is not started";
    ASSERT_NE(g_binary, nullptr) << "HALVORANTIS_BINARY is not set";
    root_ = std::filesystem::temp_directory_path() / ("hv-system-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root_);
    env_ = program_environment(root_, "info,host=debug");
  }
  void TearDown() override {
    if (pid_ > 0 && !wait_exit(pid_, std::chrono::milliseconds(0))) {
      ::kill(pid_, SIGKILL);
      wait_exit(pid_, std::chrono::seconds(10));
    }
    std::filesystem::remove_all(root_);
  }

  std::filesystem::path socket() const { return root_ / "run" / "halvorantis.sock"; }

  std::unique_ptr<HostClient> connect_window() {
    for (int i = 0; i < 2000; ++i) {
      auto client = std::make_unique<HostClient>(socket());
      if (client->connected()) {
        if (client->send_line(R"({"window":"main"})")) return client;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
  }

  std::filesystem::path root_;
  std::vector<std::string> env_;
  pid_t pid_ = -1;
};

TEST_F(ProgramTest, SocketCommandsPairingSecondCopyAndSigterm) {
  auto pid = start_program(g_binary, env_, root_ / "first.log");
  ASSERT_TRUE(pid);
  pid_ = *pid;
  auto window = connect_window();
  ASSERT_TRUE(window) << read_file(root_ / "first.log");

  // The snapshot: 25 keys in order, a six-digit PIN equal to the QR payload's, the control port.
  ASSERT_TRUE(window->send_line(R"({"id":1,"cmd":"get_app_state","args":{}})"));
  auto answer = window->read_line_with(R"("id":1,)");
  ASSERT_TRUE(answer);
  auto reply = parse(*answer);
  ASSERT_TRUE(reply);
  const json::Value* snapshot = reply->find("ok");
  ASSERT_NE(snapshot, nullptr) << *answer;
  std::vector<std::string> keys;
  for (const json::Member& m : snapshot->as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"pairing",
                                            "connectedDevices",
                                            "clipboardSyncEnabled",
                                            "clipboardHistory",
                                            "clipboardFilesDetected",
                                            "inputConfig",
                                            "isCapturing",
                                            "inputDiagnostics",
                                            "fileTransfers",
                                            "receiveDir",
                                            "usbStatus",
                                            "notifications",
                                            "otps",
                                            "remoteFs",
                                            "mirrorActive",
                                            "mirrorContentVisible",
                                            "desktopNotificationsEnabled",
                                            "autoPurgeOtp",
                                            "otpPurgeSecs",
                                            "customMacros",
                                            "isElevated",
                                            "uipiBlocked",
                                            "googleAccount",
                                            "googleSigningIn",
                                            "lightweightTrayMode"}));
  const json::Value* pairing = snapshot->find("pairing");
  ASSERT_NE(pairing, nullptr);
  const std::string pin = pairing->find("pin")->as_string();
  EXPECT_TRUE(std::regex_match(pin, std::regex("[0-9]{6}")));
  EXPECT_EQ(pairing->find("controlPort")->as_number().text, "45871");
  auto qr = parse(pairing->find("qrPayload")->as_string());
  ASSERT_TRUE(qr);
  EXPECT_EQ(qr->find("pin")->as_string(), pin);

  // A phone pairs by that PIN on the control port and shows up in the next snapshot event.
  std::optional<hv::testing::Phone> phone;
  for (int i = 0; i < 500 && !phone; ++i) {
    if (auto p = hv::testing::Phone::connect(45871))
      phone.emplace(std::move(*p));
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(phone);
  auto paired = phone->pair(hv::testing::pin_request("system-phone", pin));
  ASSERT_TRUE(paired) << paired.error();
  EXPECT_TRUE(paired->accepted);
  auto event = window->read_line_with(R"("deviceId":"system-phone")");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->rfind(R"({"event":"state-updated","payload":{)", 0), 0u);

  // Disconnecting it ends its connection.
  ASSERT_TRUE(window->send_line(R"({"id":2,"cmd":"disconnect_device","args":{"deviceId":"system-phone"}})"));
  auto disconnected = window->read_line_with(R"("id":2,)");
  ASSERT_TRUE(disconnected);
  EXPECT_NE(disconnected->find(R"("connectedDevices":[])"), std::string::npos);
  EXPECT_TRUE(phone->wait_closed());

  // A second copy asks the first to show its window and leaves silently with 0.
  auto second = start_program(g_binary, env_, root_ / "second.log");
  ASSERT_TRUE(second);
  EXPECT_EQ(wait_exit(*second, std::chrono::seconds(20)), 0);
  EXPECT_EQ(read_file(root_ / "second.log"), "");
  for (int i = 0; i < 500 && read_file(root_ / "first.log").find("window main: show") == std::string::npos;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(read_file(root_ / "first.log").find("window main: show"), std::string::npos);

  // SIGTERM acts as the tray's quit item: exit 0, and the ports are free again.
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  EXPECT_EQ(wait_exit(pid_, std::chrono::seconds(20)), 0);
  EXPECT_TRUE(port_free(SOCK_STREAM, 45871));
  EXPECT_TRUE(port_free(SOCK_DGRAM, 45870));
}

// A UDP socket on 127.0.0.1 that sends one discovery request to the program and waits up to `timeout` for
// the answer; its text, or none.
std::optional<std::string> ask_discovery(std::chrono::milliseconds timeout) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  timeval tv{0, static_cast<suseconds_t>(timeout.count() * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(45870);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string request = R"({"type":"discover","app":"Halvorantis"})";
  ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  char buffer[2048];
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(n));
}

TEST_F(ProgramTest, ControlPortTakenEndsOnlyTheControlServer) {
  // Another program holds the control port.
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(45871);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(holder, 4), 0);

  auto pid = start_program(g_binary, env_, root_ / "first.log");
  ASSERT_TRUE(pid);
  pid_ = *pid;
  const std::string failed = "Failed to bind TLS control server on 0.0.0.0:45871: Address already in use";
  for (int i = 0; i < 2000 && read_file(root_ / "first.log").find(failed) == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(read_file(root_ / "first.log").find(failed), std::string::npos) << read_file(root_ / "first.log");

  // The rest of the program runs on: discovery answers, the window is served.
  std::optional<std::string> beacon;
  for (int i = 0; i < 20 && !beacon; ++i) beacon = ask_discovery(std::chrono::milliseconds(500));
  ASSERT_TRUE(beacon) << read_file(root_ / "first.log");
  EXPECT_NE(beacon->find(R"("type":"beacon")"), std::string::npos) << *beacon;
  auto window = connect_window();
  ASSERT_TRUE(window) << read_file(root_ / "first.log");
  ASSERT_TRUE(window->send_line(R"({"id":1,"cmd":"get_app_state","args":{}})"));
  auto answer = window->read_line_with(R"("id":1,)");
  ASSERT_TRUE(answer) << read_file(root_ / "first.log");
  EXPECT_NE(answer->find(R"("ok":{"pairing":)"), std::string::npos) << *answer;
  EXPECT_FALSE(wait_exit(pid_, std::chrono::milliseconds(0)).has_value()) << read_file(root_ / "first.log");

  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  EXPECT_EQ(wait_exit(pid_, std::chrono::seconds(20)), 0) << read_file(root_ / "first.log");
  ::close(holder);
  // A fault at the failed bind shows here even when the program's end won the race with the report.
  const std::string log = read_file(root_ / "first.log");
  for (const char* fault : {"AddressSanitizer", "invalid pointer", "double free", "Aborted"})
    EXPECT_EQ(log.find(fault), std::string::npos) << log;
}

}  // namespace
}  // namespace hv::app::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  hv::app::testing::g_binary = std::getenv("HALVORANTIS_BINARY");
  // Before any thread or socket: everything from here on, the program included, sees only its own loopback.
  auto entered = hv::testing::enter_private_network();
  hv::app::testing::g_private_network = entered.has_value();
  if (!entered) std::fprintf(stderr, "%s\n", entered.error().c_str());
  return RUN_ALL_TESTS();
}
