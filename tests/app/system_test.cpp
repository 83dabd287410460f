// The real program, started as a child in a private network namespace: its socket, its commands, a phone
// pairing on the control port, a second copy, and its end on SIGTERM; the program with its control port
// taken; and a phone's texts in its log.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <regex>
#include <sstream>

#include "json/value.h"
#include "support/eventually.h"
#include "support/host_client.h"
#include "support/phone.h"
#include "support/private_network.h"
#include "support/program_process.h"

namespace hv::app::testing {
namespace {

// A folder made read-only by a bind mount over itself, in the test's private mount namespace, for as long as
// this lives.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
    bound_ = ::mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) == 0;
    made_ =
        bound_ && ::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  }
  ~ReadOnlyFolder() {
    if (bound_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

  bool made() const { return made_; }
  bool writable_again() const {
    return ::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_BIND, nullptr) == 0;
  }

 private:
  std::filesystem::path folder_;
  bool bound_ = false;
  bool made_ = false;
};

std::optional<json::Value> parse(std::string_view text) {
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

class ProgramTest : public ProgramFixture {
 protected:
  ProgramTest() : ProgramFixture("hv-system", "info,host=debug") {}

  // The reason a pairing by `pin` from the loopback address `from` is refused with, "accepted", or what went
  // wrong on the way.
  static std::string pairing_reason(const std::string& from, const std::string& device_id,
                                    const std::string& pin, std::optional<std::string> token = std::nullopt) {
    auto phone = hv::testing::Phone::connect(kControlPort, std::chrono::seconds(10), from.c_str());
    if (!phone) return phone.error();
    auto request = hv::testing::pin_request(device_id, pin);
    request.auth_token = std::move(token);
    auto reply = phone->pair(request);
    if (!reply) return reply.error();
    return reply->reason.value_or("accepted");
  }
};

TEST_F(ProgramTest, SocketCommandsPairingSecondCopyAndSigterm) {
  auto window = launch("first.log");
  ASSERT_TRUE(window);

  // The snapshot: 29 keys in order, a six-digit PIN equal to the QR payload's, the control port.
  auto snapshot = app_state(*window);
  ASSERT_TRUE(snapshot);
  std::vector<std::string> keys;
  for (const json::Member& m : snapshot->as_object()) keys.emplace_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"pairing",
                                            "connectedDevices",
                                            "clipboardSyncEnabled",
                                            "clipboardReach",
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
                                            "lightweightTrayMode",
                                            "settingsUnsaved",
                                            "dataFolderRefused",
                                            "revision"}));
  const json::Value* pairing = snapshot->find("pairing");
  ASSERT_NE(pairing, nullptr);
  const std::string pin(pairing->find("pin")->as_string());
  EXPECT_TRUE(std::regex_match(pin, std::regex("[0-9]{6}")));
  EXPECT_EQ(pairing->find("controlPort")->as_number().text, "45871");
  auto qr = parse(pairing->find("qrPayload")->as_string());
  ASSERT_TRUE(qr);
  EXPECT_EQ(qr->find("pin")->as_string(), pin);

  // A phone pairs by that PIN on the control port and shows up in the next snapshot event.
  auto paired = pair_phone(*snapshot, "system-phone");
  ASSERT_TRUE(paired);
  hv::testing::Phone& phone = paired->phone;
  auto event = window->read_line_with(R"("deviceId":"system-phone")");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->rfind(R"({"event":"state-updated","payload":{)", 0), 0u);

  // The phone gets the window's phone actions and touchpad, byte for byte and in the order they were called.
  const std::pair<const char*, const char*> actions[] = {
      {R"("open_url_on_phone","args":{"url":" example.com "})",
       R"({"type":"open_url","url":"https://example.com"})"},
      {R"("dial_phone_number","args":{"number":"+84 (912) 345-678"})",
       R"({"type":"dial_number","number":"+84912345678"})"},
      {R"("send_mirror_tap","args":{"normX":-0.2,"normY":0.5,"durationMs":90000})",
       R"({"type":"mirror_tap","normX":0,"normY":0.5,"durationMs":1500})"},
      {R"("direct_mouse_move","args":{"dx":3,"dy":-2})", R"({"type":"mouse_move","dx":3.6000001,"dy":-2.4})"},
      {R"("direct_mouse_button","args":{"button":"left","down":true})",
       R"({"type":"mouse_button","button":"left","down":true})"},
      {R"("direct_mouse_scroll","args":{"deltaX":0,"deltaY":-120,"ctrl":false})",
       R"({"type":"mouse_scroll","deltaX":0,"deltaY":-120,"ctrl":false})"},
      {R"("direct_text_input","args":{"text":"xin chào"})",
       R"({"type":"text_input","text":"xin chào","backspaces":0})"},
      {R"("direct_key_action","args":{"action":"enter"})", R"({"type":"key_action","action":"enter"})"},
  };
  int call_id = 100;
  for (const auto& [call, frame] : actions) {
    const std::string id = std::to_string(++call_id);
    ASSERT_TRUE(window->send_line(R"({"id":)" + id + R"(,"cmd":)" + call + "}"));
    auto answered = window->read_line_with(R"("id":)" + id + ",");
    ASSERT_TRUE(answered);
    EXPECT_EQ(*answered, R"({"id":)" + id + R"(,"ok":null})");
  }
  std::vector<std::string> received;
  while (received.size() < std::size(actions)) {
    auto body = phone.receive_body();
    ASSERT_TRUE(body) << body.error();
    // What the PC sends a phone on pairing (its macro deck) may come before or among these.
    if (body->starts_with(R"({"type":"macro_deck_sync")")) continue;
    received.push_back(std::move(*body));
  }
  for (std::size_t i = 0; i < std::size(actions); ++i) EXPECT_EQ(received[i], actions[i].second);

  // Without a display no input hooks are installed, so the toggle captures nothing for the connected phone;
  // Linux starts no elevated copy.
  ASSERT_TRUE(window->send_line(R"({"id":120,"cmd":"toggle_remote_control","args":{}})"));
  auto toggled = window->read_line_with(R"("id":120,)");
  ASSERT_TRUE(toggled);
  EXPECT_NE(toggled->find(R"("isCapturing":false)"), std::string::npos) << *toggled;
  EXPECT_NE(toggled->find(R"("hookInstalled":false)"), std::string::npos) << *toggled;
  ASSERT_TRUE(window->send_line(R"({"id":121,"cmd":"relaunch_as_admin","args":{}})"));
  EXPECT_EQ(window->read_line_with(R"("id":121,)"),
            R"({"id":121,"err":"Người dùng đã hủy hoặc không thể mở quyền Administrator"})");

  // Disconnecting it ends its connection.
  ASSERT_TRUE(window->send_line(R"({"id":2,"cmd":"disconnect_device","args":{"deviceId":"system-phone"}})"));
  auto disconnected = window->read_line_with(R"("id":2,)");
  ASSERT_TRUE(disconnected);
  EXPECT_NE(disconnected->find(R"("connectedDevices":[])"), std::string::npos);
  EXPECT_TRUE(phone.wait_closed());

  // A second copy asks the first to show its window and leaves silently with 0.
  auto second = start_program(g_binary, env_, root_ / "second.log");
  ASSERT_TRUE(second);
  EXPECT_EQ(wait_exit(*second, std::chrono::seconds(20)), 0);
  EXPECT_EQ(read_file(root_ / "second.log"), "");
  hv::testing::eventually(
      [&] { return read_file(root_ / "first.log").find("window main: show") != std::string::npos; },
      std::chrono::seconds(5));
  EXPECT_NE(read_file(root_ / "first.log").find("window main: show"), std::string::npos);

  // So does a copy with a runtime folder of its own and the same data folder, which cannot reach the first
  // one's socket: it says why on its way out.
  std::vector<std::string> elsewhere = env_;
  std::filesystem::create_directories(root_ / "run-2");
  for (std::string& entry : elsewhere)
    if (entry.starts_with("XDG_RUNTIME_DIR=")) entry = "XDG_RUNTIME_DIR=" + (root_ / "run-2").string();
  auto third = start_program(g_binary, elsewhere, root_ / "third.log");
  ASSERT_TRUE(third);
  EXPECT_EQ(wait_exit(*third, std::chrono::seconds(20)), 0);
  EXPECT_EQ(read_file(root_ / "third.log"), "Halvorantis is already running with the data folder " +
                                                (root_ / "config" / "Halvorantis").string() +
                                                "; this copy ends\n");
  EXPECT_TRUE(app_state(*window));

  // SIGTERM acts as the tray's quit item: exit 0, and the ports are free again.
  EXPECT_EQ(stop(), 0);
  EXPECT_TRUE(port_free(SOCK_STREAM, 45871));
  EXPECT_TRUE(port_free(SOCK_DGRAM, 45870));
}

// A data folder that takes no writes (a read-only disk): the program starts on what it holds; a settings
// command answers that its change will not be kept, the window's notice stays up, and a phone still pairs
// and is let in for this run.
TEST_F(ProgramTest, ADataFolderThatCannotBeWrittenIsSaidInTheWindow) {
  if (!g_private_mounts) HV_MISSING_FACILITY("no private mount namespace: no folder can be made read-only");
  const std::filesystem::path data_dir = root_ / "config" / "Halvorantis";
  {
    auto window = launch("first.log");
    ASSERT_TRUE(window);
    auto snapshot = app_state(*window);
    ASSERT_TRUE(snapshot);
    EXPECT_FALSE(snapshot->find("settingsUnsaved")->as_bool());
    ASSERT_EQ(stop(), 0);
  }
  const std::string config = read_file(data_dir / "config.json");
  ReadOnlyFolder read_only(data_dir);
  ASSERT_TRUE(read_only.made());

  auto window = launch("second.log");
  ASSERT_TRUE(window);
  auto snapshot = app_state(*window);
  ASSERT_TRUE(snapshot);
  EXPECT_FALSE(snapshot->find("settingsUnsaved")->as_bool());  // nothing lost yet: the start had nothing new

  // The windows are told of the change, which holds for this run, before the command answers.
  ASSERT_TRUE(window->send_line(R"({"id":2,"cmd":"set_clipboard_sync_enabled","args":{"enabled":false}})"));
  auto told = window->read_line_with(R"("settingsUnsaved":true)");
  ASSERT_TRUE(told);
  EXPECT_NE(told->find(R"("clipboardSyncEnabled":false)"), std::string::npos);
  EXPECT_EQ(
      window->read_line_with(R"("id":2,)"),
      R"({"id":2,"err":"Không lưu được cài đặt vào thư mục dữ liệu: cài đặt và các điện thoại đã ghép sẽ )"
      R"(không được giữ sau khi khởi động lại"})");

  auto paired = pair_phone(*snapshot, "unsaved-phone");
  ASSERT_TRUE(paired);
  EXPECT_TRUE(window->read_line_with(R"("deviceId":"unsaved-phone")"));
  EXPECT_EQ(app_state(*window)->find("settingsUnsaved")->as_bool(), true);
  EXPECT_EQ(read_file(data_dir / "config.json"), config);
  EXPECT_EQ(stop(), 0);
}

// A data folder that takes no writes from the first start: the new TLS identity stays in memory. Once the
// folder takes writes again, the next settings save writes it with the settings, and the next start shows
// the same fingerprint, the one the phones pinned.
TEST_F(ProgramTest, ADataFolderThatTakesWritesAgainGetsTheIdentityAtTheNextSave) {
  if (!g_private_mounts) HV_MISSING_FACILITY("no private mount namespace: no folder can be made read-only");
  const std::filesystem::path data_dir = root_ / "config" / "Halvorantis";
  std::filesystem::create_directories(data_dir);
  std::filesystem::permissions(data_dir, std::filesystem::perms::owner_all);
  ReadOnlyFolder read_only(data_dir);
  ASSERT_TRUE(read_only.made());

  std::string fingerprint;
  {
    auto window = launch("read-only.log");
    ASSERT_TRUE(window);
    auto snapshot = app_state(*window);
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(snapshot->find("settingsUnsaved")->as_bool());
    EXPECT_TRUE(snapshot->find("dataFolderRefused")->is_null());
    fingerprint = std::string(snapshot->find("pairing")->find("tlsFingerprint")->as_string());
    EXPECT_FALSE(std::filesystem::exists(data_dir / "tls_cert.der"));

    ASSERT_TRUE(read_only.writable_again());
    ASSERT_TRUE(window->send_line(R"({"id":2,"cmd":"set_clipboard_sync_enabled","args":{"enabled":false}})"));
    auto answer = window->read_line_with(R"("id":2,)");
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->find(R"("settingsUnsaved":false)"), std::string::npos) << *answer;
    EXPECT_TRUE(std::filesystem::exists(data_dir / "tls_cert.der"));
    EXPECT_TRUE(std::filesystem::exists(data_dir / "tls_key.der"));
    ASSERT_EQ(stop(), 0);
  }
  auto window = launch("writable.log");
  ASSERT_TRUE(window);
  auto snapshot = app_state(*window);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->find("pairing")->find("tlsFingerprint")->as_string(), fingerprint);
  EXPECT_FALSE(snapshot->find("clipboardSyncEnabled")->as_bool());
  EXPECT_EQ(stop(), 0);
}

// The data folder a link to a folder every user may write in, where another user put settings of theirs
// (receive into their folder): nothing of it is read, nothing written. The program runs on its defaults with
// a TLS identity of its own for this run, and the window says which folder lets others in and how.
TEST_F(ProgramTest, ADataFolderOthersMayWriteInIsNotUsedAndTheWindowSaysWhy) {
  const std::filesystem::path shared = root_ / "shared";
  const std::filesystem::path data_dir = root_ / "config" / "Halvorantis";
  std::filesystem::create_directories(shared);
  std::filesystem::create_directory_symlink(shared, data_dir);
  std::string their_fingerprint;
  {
    auto window = launch("theirs.log");  // the folder still 0755: used, and filled
    ASSERT_TRUE(window);
    their_fingerprint = std::string(app_state(*window)->find("pairing")->find("tlsFingerprint")->as_string());
    ASSERT_EQ(stop(), 0);
  }
  std::string config = read_file(shared / "config.json");
  const std::string theirs = (root_ / "theirs").string();
  config = std::regex_replace(config, std::regex(R"("receiveDir": "[^"]*")"),
                              "\"receiveDir\": \"" + theirs + "\"");
  std::ofstream(shared / "config.json", std::ios::trunc) << config;
  std::filesystem::permissions(shared, std::filesystem::perms::all);
  const auto contents = [&shared] {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(shared))
      files[entry.path().filename().string()] = read_file(entry.path());
    return files;
  };
  const auto before = contents();

  std::string fingerprint;
  for (const char* output : {"refused-1.log", "refused-2.log"}) {
    auto window = launch(output);
    ASSERT_TRUE(window);
    auto snapshot = app_state(*window);
    ASSERT_TRUE(snapshot);
    EXPECT_NE(snapshot->find("receiveDir")->as_string(), theirs);
    const std::string now(snapshot->find("pairing")->find("tlsFingerprint")->as_string());
    EXPECT_NE(now, their_fingerprint);
    EXPECT_NE(now, fingerprint);  // made for each run
    fingerprint = now;
    EXPECT_TRUE(snapshot->find("settingsUnsaved")->as_bool());
    const json::Value* refused = snapshot->find("dataFolderRefused");
    ASSERT_TRUE(refused && !refused->is_null());
    EXPECT_EQ(refused->find("folder")->as_string(), data_dir.string());
    EXPECT_EQ(refused->find("openFolder")->as_string(), shared.string());
    EXPECT_EQ(refused->find("mode")->as_string(), "0777");
    EXPECT_EQ(refused->find("cause")->as_string(), "writable");
    ASSERT_TRUE(window->send_line(R"({"id":2,"cmd":"set_clipboard_sync_enabled","args":{"enabled":false}})"));
    EXPECT_TRUE(window->read_line_with(R"("id":2,)"));
    EXPECT_EQ(stop(), 0);
    EXPECT_EQ(contents(), before);
    EXPECT_NE(read_file(root_ / output).find("is not used: other users may write in " + shared.string()),
              std::string::npos);
  }
}

// Wrong PINs from eight addresses at once spend the budget that all addresses share: pairing by PIN
// pauses, the window is told until when, and the right PIN is refused with the pause's own text. A phone's
// stored token is still let in, and the window's new PIN ends the pause.
TEST_F(ProgramTest, WrongPinsFromEightAddressesPausePairingByPinUntilANewPin) {
  const std::string paused =
      "Tạm khóa ghép bằng mã PIN vì có quá nhiều lần nhập sai — hãy đổi mã PIN trên máy tính";
  const std::string bad = "Mã PIN hoặc token không hợp lệ";
  auto window = launch("first.log");
  ASSERT_TRUE(window);
  auto snapshot = app_state(*window);
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(snapshot->find("pairing")->find("pinPausedUntil")->is_null());
  auto paired = pair_phone(*snapshot, "token-phone");
  ASSERT_TRUE(paired);
  paired->phone.close();
  const std::string pin(snapshot->find("pairing")->find("pin")->as_string());
  std::string wrong = pin;
  wrong[0] = pin[0] == '9' ? '0' : static_cast<char>(pin[0] + 1);

  // Three guesses from each address, fewer than lock one out: 24 in all, of which ten are judged.
  std::vector<std::future<std::vector<std::string>>> guessers;
  for (int a = 0; a < 8; ++a) {
    guessers.push_back(std::async(std::launch::async, [a, &wrong] {
      std::vector<std::string> reasons;
      for (int i = 0; i < 3; ++i)
        reasons.push_back(pairing_reason("127.0.3." + std::to_string(a + 1), "guesser", wrong));
      return reasons;
    }));
  }
  std::map<std::string, int> replies;
  for (auto& guesser : guessers) {
    for (const std::string& reason : guesser.get()) ++replies[reason];
  }
  EXPECT_EQ(replies, (std::map<std::string, int>{{bad, 10}, {paused, 14}}));

  // The window is told as the pause starts, with when it ends: a minute from now.
  std::optional<std::string> event;
  do {
    event = window->read_line_with(R"("event":"state-updated")");
  } while (event && event->find(R"("pinPausedUntil":null)") != std::string::npos);
  ASSERT_TRUE(event);
  auto told = json::parse(*event);
  ASSERT_TRUE(told);
  const json::Value* until = told->find("payload")->find("pairing")->find("pinPausedUntil");
  ASSERT_EQ(until->kind(), json::Kind::Number);
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const long long end = std::stoll(std::string(until->as_number().text));
  EXPECT_GT(end, now);
  EXPECT_LE(end, now + 60'000);

  EXPECT_EQ(pairing_reason("127.0.3.9", "new-phone", pin), paused);
  EXPECT_EQ(pairing_reason("127.0.0.1", "token-phone", wrong, paired->token), "accepted");

  ASSERT_TRUE(window->send_line(R"({"id":2,"cmd":"regenerate_pin","args":{}})"));
  auto renewed = window->read_line_with(R"("id":2,)");
  ASSERT_TRUE(renewed);
  auto reply = json::parse(*renewed);
  ASSERT_TRUE(reply);
  const json::Value* pairing = reply->find("ok")->find("pairing");
  EXPECT_TRUE(pairing->find("pinPausedUntil")->is_null());
  EXPECT_EQ(pairing_reason("127.0.3.10", "new-phone", std::string(pairing->find("pin")->as_string())),
            "accepted");
  EXPECT_EQ(stop(), 0);
}

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using Tcp = asio::ip::tcp;

// The page's window connection to the program on the browser host.
class PageWindow {
 public:
  PageWindow(asio::io_context& io, std::uint16_t port, const std::string& label, const std::string& token)
      : ws_(io) {
    ws_.next_layer().connect({asio::ip::address_v4::loopback(), port});
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    ws_.set_option(websocket::stream_base::decorator(
        [origin](websocket::request_type& request) { request.set(http::field::origin, origin); }));
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/ipc?window=" + label + "&token=" + token);
    ws_.text(true);
  }
  void send(const std::string& text) { ws_.write(asio::buffer(text)); }
  // The next message holding `needle`; the ones before it are skipped.
  std::string read_with(const std::string& needle) {
    while (true) {
      beast::flat_buffer buffer;
      ws_.read(buffer);
      std::string message = beast::buffers_to_string(buffer.data());
      if (message.find(needle) != std::string::npos) return message;
    }
  }

 private:
  websocket::stream<Tcp::socket> ws_;
};

TEST_F(ProgramTest, BrowserHostServesTheEmbeddedPageAndCarriesTheContract) {
  env_.push_back("HALVORANTIS_HOST=browser");
  auto pid = start_program(g_binary, env_, root_ / "browser.log");
  ASSERT_TRUE(pid);
  pid_ = *pid;
  const std::filesystem::path address_file = root_ / "run" / "halvorantis-page-address";
  std::smatch m;
  std::string address;
  hv::testing::eventually(
      [&] {
        address = read_file(address_file);
        return std::regex_match(
            address, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/index\.html#token=([0-9a-f]{64})\n)"));
      },
      std::chrono::seconds(20));
  ASSERT_FALSE(m.empty()) << address << read_file(root_ / "browser.log");
  const auto port = static_cast<std::uint16_t>(std::stoi(m[1].str()));
  const std::string token = m[2].str();
  struct stat info {};
  ASSERT_EQ(::stat(address_file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The four files as the front end's build wrote them, each with the served policy.
  asio::io_context io;
  const std::string policy =
      "default-src 'self'; img-src 'self' data: blob: https://*.googleusercontent.com; "
      "style-src 'self' 'unsafe-inline'; script-src 'self'; connect-src ipc: http://127.0.0.1:" +
      std::to_string(port) + " ws://127.0.0.1:" + std::to_string(port);
  for (std::string file :
       {"index.html", "assets/index-GhpYHt1_.js", "assets/index-BA1bOVjK.css", "assets/logo-B2jTBi5y.png"}) {
    Tcp::socket socket(io);
    socket.connect({asio::ip::address_v4::loopback(), port});
    http::request<http::empty_body> request{http::verb::get, "/" + file, 11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    http::write(socket, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    EXPECT_EQ(response.result_int(), 200u) << file;
    EXPECT_TRUE(response.body() == read_file(std::filesystem::path(HV_DIST_DIR) / file)) << file;
    EXPECT_EQ(response["Content-Security-Policy"], policy) << file;
  }

  // Both windows: commands, the capability, and events only where they are listened to.
  PageWindow main(io, port, "main", token);
  PageWindow dropzone(io, port, "dropzone", token);
  main.send(R"({"id":1,"cmd":"get_app_state","args":{}})");
  auto state = parse(main.read_with(R"("id":1,)"));
  ASSERT_TRUE(state && state->find("ok"));
  for (PageWindow* window : {&main, &dropzone}) {
    window->send(R"({"id":2,"cmd":"plugin:dialog|open","args":{}})");
    EXPECT_NE(window->read_with(R"("id":2,)").find(R"("err":"plugin:dialog|open not allowed on window)"),
              std::string::npos);
  }
  main.send(R"({"id":3,"cmd":"plugin:event|listen","args":{"event":"state-updated"}})");
  EXPECT_NE(main.read_with(R"("id":3,)").find(R"("ok":)"), std::string::npos);

  auto paired = pair_phone(*state->find("ok"), "browser-phone");
  ASSERT_TRUE(paired);
  EXPECT_EQ(
      main.read_with(R"("deviceId":"browser-phone")").rfind(R"({"event":"state-updated","payload":)", 0), 0u);
  dropzone.send(R"({"id":4,"cmd":"get_app_state","args":{}})");
  EXPECT_EQ(dropzone.read_with("").rfind(R"({"id":4,"ok":)", 0), 0u)
      << "an event reached a window that does not listen";

  EXPECT_EQ(stop(), 0);
  const std::string log = read_file(root_ / "browser.log");
  // The log says where the address is; it shows neither the token nor an address that lacks it.
  EXPECT_NE(log.find("serving the page on 127.0.0.1 port " + std::to_string(port) + ": open the address in " +
                     address_file.string()),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("http://127.0.0.1:" + std::to_string(port)), std::string::npos) << log;
  EXPECT_EQ(log.find(token), std::string::npos) << log;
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
  hv::testing::eventually([&] { return read_file(root_ / "first.log").find(failed) != std::string::npos; },
                          std::chrono::seconds(20));
  ASSERT_NE(read_file(root_ / "first.log").find(failed), std::string::npos) << read_file(root_ / "first.log");

  // The rest of the program runs on: discovery answers, the window is served.
  std::optional<std::string> beacon;
  hv::testing::eventually(
      [&] { return (beacon = ask_discovery(std::chrono::milliseconds(500))).has_value(); },
      std::chrono::seconds(20));
  ASSERT_TRUE(beacon) << read_file(root_ / "first.log");
  EXPECT_NE(beacon->find(R"("type":"beacon")"), std::string::npos) << *beacon;
  auto window = connect_window();
  ASSERT_TRUE(window) << read_file(root_ / "first.log");
  ASSERT_TRUE(window->send_line(R"({"id":1,"cmd":"get_app_state","args":{}})"));
  auto answer = window->read_line_with(R"("id":1,)");
  ASSERT_TRUE(answer) << read_file(root_ / "first.log");
  EXPECT_NE(answer->find(R"("ok":{"pairing":)"), std::string::npos) << *answer;
  EXPECT_FALSE(wait_exit(pid_, std::chrono::milliseconds(0)).has_value()) << read_file(root_ / "first.log");

  EXPECT_EQ(stop(), 0) << read_file(root_ / "first.log");
  ::close(holder);
  // A fault at the failed bind shows here even when the program's end won the race with the report.
  const std::string log = read_file(root_ / "first.log");
  for (const char* fault : {"AddressSanitizer", "invalid pointer", "double free", "Aborted"})
    EXPECT_EQ(log.find(fault), std::string::npos) << log;
}

// Texts a phone chooses, and the name of a file, as each log line that shows them writes them: a line feed
// in them is escaped, so it cannot start a line of the phone's own.
TEST_F(ProgramTest, PeerTextsAreEscapedAtEveryLogSite) {
  const std::string forged = "\n[2099-01-01 00:00:00.000] [server] [info] Device paired/connected: FORGED";
  const std::string escaped = "\\n[2099-01-01 00:00:00.000] [server] [info] Device paired/connected: FORGED";
  auto window = launch("first.log");
  ASSERT_TRUE(window);
  auto snapshot = app_state(*window);
  ASSERT_TRUE(snapshot);
  auto phone = connect_phone(kControlPort);
  ASSERT_TRUE(phone);
  auto request =
      hv::testing::pin_request("log-phone", std::string(snapshot->find("pairing")->find("pin")->as_string()));
  request.device_name = "Phone" + forged;
  auto paired = phone->pair(request);
  ASSERT_TRUE(paired && paired->accepted && paired->auth_token) << (paired ? "refused" : paired.error());
  const std::string token = *paired->auth_token;
  std::optional<hv::testing::Phone> video;

  struct Site {
    const char* name;
    std::function<void()> act;
    std::string logged;
  };
  const Site sites[] = {
      {"pairing", [] {}, "Device paired/connected: Phone" + escaped + " (127.0.0.1:"},
      {"tray tooltip", [] {}, "tooltip: \"Halvorantis • Phone" + escaped + "\""},
      {"download",
       [&] {
         const auto folder = root_ / "home" / "Out";
         std::filesystem::create_directories(folder);
         {
           std::ofstream(folder / "File\n[2099-01-01 00:00:00.000] [transfer] [info] FORGED.bin")
               << "content";
         }
         ASSERT_TRUE(window->send_line(R"({"host":"drop","paths":[")" + folder.string() + R"("]})"));
         auto offer = phone->receive_a<protocol::FileOffer>();
         ASSERT_TRUE(offer) << offer.error();
         ASSERT_EQ(offer->files.size(), 1u);
         auto got = hv::testing::download_file(45872, token, offer->files[0].file_id, 0);
         ASSERT_TRUE(got) << got.error();
       },
       "Sent file 'Out/File\\n[2099-01-01 00:00:00.000] [transfer] [info] FORGED.bin' ("},
      {"screen lock",
       [&] {
         protocol::DeviceStatus status;
         status.device_name = "Locked" + forged;
         status.screen_locked = true;
         ASSERT_TRUE(phone->send(status).has_value());
       },
       "Device 'Locked" + escaped + "' screen lock state -> locked=true"},
      {"one-time code",
       [&] {
         ASSERT_TRUE(phone->send(protocol::OtpCode{"123456", "Bank" + forged, "", 1}).has_value());
       },
       "Auto-captured OTP code (len=6) from Bank" + escaped},
      {"link",
       [&] { ASSERT_TRUE(phone->send(protocol::OpenUrl{"https://example.com/" + forged}).has_value()); },
       "Quick Handoff opening URL on PC: https://example.com/" + escaped},
      {"video codec",
       [&] {
         video = connect_phone(45873);
         ASSERT_TRUE(video);
         const std::string handshake =
             hv::testing::video_handshake_json(token, R"(h264\n[2099-01-01] FORGED)");
         ASSERT_TRUE(video->send_frame(handshake).has_value());
       },
       "codec=h264\\n[2099-01-01] FORGED, 1080x2400)"},
      {"unknown first frame",
       [&] {
         auto stranger = connect_phone(kControlPort);
         ASSERT_TRUE(stranger);
         const std::string frame = R"({"type":"x\n[2099-01-01 00:00:00.000] [server] [info] FORGED"})";
         ASSERT_TRUE(stranger->send_frame(frame).has_value());
         EXPECT_TRUE(stranger->wait_closed());
       },
       "unknown variant `x\\u000a[2099-01-01 00:00:00.000] [server] [info] FORGED`"},
  };
  for (const Site& site : sites) {
    SCOPED_TRACE(site.name);
    site.act();
    EXPECT_TRUE(hv::testing::eventually(
        [&] { return read_file(root_ / "first.log").find(site.logged) != std::string::npos; },
        std::chrono::seconds(20)))
        << site.logged << "\n"
        << read_file(root_ / "first.log");
  }
  EXPECT_EQ(stop(), 0);
  std::istringstream log(read_file(root_ / "first.log"));
  for (std::string line; std::getline(log, line);) EXPECT_FALSE(line.starts_with("[2099")) << line;
}

}  // namespace
}  // namespace hv::app::testing

int main(int argc, char** argv) {
  return hv::app::testing::program_test_main(argc, argv);
}
