#include "host/browser_host.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <future>
#include <mutex>
#include <regex>
#include <string>

#include "host/browser_gate.h"
#include "platform_linux/linux_private_files.h"
#include "support/descriptors.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"

namespace hv::host {
namespace {

using namespace std::string_literals;

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using Tcp = asio::ip::tcp;
using Socket = websocket::stream<Tcp::socket>;

// "echo" answers with its arguments; every other name is no command.
class EchoHooks final : public platform::ShellHooks {
 public:
  std::expected<void, std::string> setup() override { return {}; }
  // Returning false leaves the command unhandled, and the host answers "command … not found". echo
  // resolves with args_json as received; when args are omitted the reply is {}.
  bool invoke(platform::Invocation call, std::shared_ptr<platform::InvokeReply> reply) override {
    if (call.command != "echo") return false;
    reply->resolve(call.args_json);
    return true;
  }
  void tray_menu_item(std::string_view) override {}
  bool close_requested(std::string_view) override { return true; }
  void files_dropped(std::string_view, const std::vector<std::string>&) override {}
  // Answers the host's exit request: false until TearDown sets allow_exit just before calling
  // exit.
  bool exit_requested() override { return allow_exit.load(); }

  std::atomic<bool> allow_exit{false};
};

// keys lists the paths that may be served. file also answers "/secret", but that path is not
// listed, so the host returns 404 for it. policy receives the requested key and the connect
// sources, which the first test shows to be the host's http and ws addresses. refusal lets through
// every non-plugin command and the event and window plugins, and refuses any other plugin command
// with a message naming the command and window.
BrowserPage test_page() {
  return BrowserPage{
      .keys = {"/index.html", "/assets/app.js"},
      .file = [](std::string_view key) -> std::optional<std::string> {
        if (key == "/index.html") return "<!doctype html><p>page</p>";
        if (key == "/assets/app.js") return "console.log(1)";
        if (key == "/secret") return "never served: not a listed key";
        return std::nullopt;
      },
      .policy =
          [](std::string_view key, std::string_view ipc) {
            return fmt::format("default-src 'self'; for {} connect-src {}", key, ipc);
          },
      .refusal = [](std::string_view window, std::string_view command) -> std::optional<std::string> {
        if (!command.starts_with("plugin:") || command.starts_with("plugin:event|") ||
            command.starts_with("plugin:window|")) {
          return std::nullopt;
        }
        return fmt::format("{} not allowed on window {}", command, window);
      },
  };
}

struct HttpAnswer {
  unsigned status = 0;
  std::string body;
  std::string policy;
  std::string type;
};

class BrowserHostTest : public ::testing::Test {
 protected:
  // The address file goes inside the test's temporary folder, and signals may not quit the loop.
  // The file must hold exactly one line: the page address with the port and a 64-digit lower-case
  // hex token in the fragment. That port must equal port(). The loop runs with hooks_ on a
  // separate thread, and loop_ keeps its result.
  void start(BrowserHostSettings settings = {}) {
    settings.address_file = folder_.path() / "address";
    settings.files = std::make_shared<platform::LinuxPrivateFiles>();
    settings.loop.quit_on_signals = false;
    auto host = BrowserHost::create(std::move(settings), test_page());
    ASSERT_TRUE(host) << host.error();
    host_ = std::move(*host);
    port_ = host_->port();
    address_ = testing::read_file(folder_.path() / "address");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        address_, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/index\.html#token=([0-9a-f]{64})\n)")))
        << address_;
    ASSERT_EQ(m[1].str(), std::to_string(port_));
    token_ = m[2].str();
    loop_ = std::async(std::launch::async, [this] { return host_->run(hooks_); });
  }

  void TearDown() override {
    // Nothing to stop when start() failed or was never called.
    if (!host_) return;
    // exit is allowed before exit(0) is called, because EchoHooks refuses exit until then. The 30
    // s wait bounds a hang, and host_ is destroyed only after its loop has returned.
    hooks_.allow_exit = true;
    host_->exit(0);
    ASSERT_EQ(loop_.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    host_.reset();
  }

  std::string host_field() const { return fmt::format("127.0.0.1:{}", port_); }
  std::string origin() const { return fmt::format("http://127.0.0.1:{}", port_); }
  std::string window_target(std::string_view label) const {
    return fmt::format("/ipc?window={}&token={}", label, token_);
  }

  HttpAnswer get(std::string_view target, std::optional<std::string> host = std::nullopt) {
    Tcp::socket socket(io_);
    socket.connect({asio::ip::address_v4::loopback(), port_});
    http::request<http::empty_body> request{http::verb::get, target, 11};
    request.set(http::field::host, host.value_or(host_field()));
    http::write(socket, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    return {response.result_int(), response.body(), std::string(response["Content-Security-Policy"]),
            std::string(response[http::field::content_type])};
  }

  // A window connection, or the status of the refused upgrade.
  std::expected<std::unique_ptr<Socket>, unsigned> open(std::string_view target,
                                                        std::optional<std::string> host = std::nullopt,
                                                        std::optional<std::string> origin_field = {}) {
    auto ws = std::make_unique<Socket>(io_);
    ws->next_layer().connect({asio::ip::address_v4::loopback(), port_});
    // origin_field absent sends the host's own origin, an empty string sends no Origin at all, and
    // any other value is sent as given.
    std::optional<std::string> sent_origin = origin_field ? origin_field : std::optional(origin());
    if (origin_field && origin_field->empty()) sent_origin.reset();
    ws->set_option(websocket::stream_base::decorator([sent_origin](websocket::request_type& request) {
      if (sent_origin) request.set(http::field::origin, *sent_origin);
    }));
    // 0 lifts Beast's limit on message size, so the 16 MiB echo can be received.
    ws->read_message_max(0);
    websocket::response_type response;
    boost::system::error_code ec;
    ws->handshake(response, host.value_or(host_field()), target, ec);
    // A refused upgrade yields the HTTP status of the reply, 403 for every refusal tested here.
    if (ec) return std::unexpected(response.result_int());
    // Messages are sent as text frames.
    ws->text(true);
    return ws;
  }

  // The close code of a window connection that the host takes and closes before any message; 0 otherwise.
  std::uint16_t close_code(std::string_view target) {
    auto ws = open(target);
    if (!ws) return 0;
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    (*ws)->read(buffer, ec);
    // Only a close that arrives before any message data counts; a message, another error or a
    // refused upgrade gives 0.
    return ec == websocket::error::closed && buffer.size() == 0 ? (*ws)->reason().code : 0;
  }

  std::unique_ptr<Socket> window(std::string_view label) {
    auto ws = open(window_target(label));
    EXPECT_TRUE(ws) << "status " << ws.error();
    return ws ? std::move(*ws) : nullptr;
  }

  static void send(Socket& ws, std::string_view text) { ws.write(asio::buffer(text)); }
  static std::string receive(Socket& ws) {
    beast::flat_buffer buffer;
    ws.read(buffer);
    return beast::buffers_to_string(buffer.data());
  }

  testing::TempFolder folder_;
  asio::io_context io_;
  EchoHooks hooks_;
  std::unique_ptr<BrowserHost> host_;
  std::future<std::expected<int, std::string>> loop_;
  std::uint16_t port_ = 0;
  std::string address_;
  std::string token_;
};

TEST_F(BrowserHostTest, ServesListedFilesWithPolicyToItsOwnHostOnly) {
  start();
  // The policy is policy(key, ipc), where ipc is the host's http and ws addresses on the same
  // port.
  HttpAnswer page = get("/index.html");
  EXPECT_EQ(page.status, 200u);
  EXPECT_EQ(page.body, "<!doctype html><p>page</p>");
  EXPECT_EQ(page.type, "text/html; charset=utf-8");
  EXPECT_EQ(page.policy, fmt::format("default-src 'self'; for /index.html connect-src http://127.0.0.1:{0} "
                                     "ws://127.0.0.1:{0}",
                                     port_));
  // The drop zone loads the same page with its query.
  EXPECT_EQ(get("/index.html?mode=dropzone").body, page.body);
  // Content types follow the file extension.
  EXPECT_EQ(get("/assets/app.js").type, "text/javascript; charset=utf-8");

  // /secret has content in file() but is not among keys, so it is not found, like any unknown
  // path.
  EXPECT_EQ(get("/secret").status, 404u);
  EXPECT_EQ(get("/nothing").status, 404u);
  for (std::string host : {fmt::format("localhost:{}", port_), fmt::format("example.com:{}", port_),
                           std::string("127.0.0.1"), fmt::format("127.0.0.1:{}", port_ + 1)}) {
    HttpAnswer refused = get("/index.html", host);
    EXPECT_EQ(refused.status, 403u) << host;
    EXPECT_EQ(refused.body, "") << host;
  }
}

TEST_F(BrowserHostTest, RefusesWindowConnectionsThatAreNotOurPagesOwn) {
  start();
  struct Case {
    const char* name;
    std::string target;
    std::optional<std::string> host;
    std::optional<std::string> origin;  // "" sends none
  };
  std::string wrong_token = token_;
  // Changing the character at index 10 gives a token of the right length and form that differs in
  // one digit.
  wrong_token[10] = wrong_token[10] == 'a' ? 'b' : 'a';
  const Case cases[] = {
      {"Host localhost", window_target("main"), fmt::format("localhost:{}", port_), {}},
      {"Host another name", window_target("main"), fmt::format("halvorantis.test:{}", port_), {}},
      {"Origin of another port", window_target("main"), {}, fmt::format("http://127.0.0.1:{}", port_ + 1)},
      {"Origin localhost", window_target("main"), {}, fmt::format("http://localhost:{}", port_)},
      {"Origin missing", window_target("main"), {}, ""},
      {"label not a window", window_target("settings"), {}, {}},
      {"no label", fmt::format("/ipc?token={}", token_), {}, {}},
  };
  // These fail at the upgrade with 403: a wrong Host, an Origin other than the host's own or none
  // at all, and a label other than main or dropzone, or no label.
  for (const Case& c : cases) {
    auto ws = open(c.target, c.host, c.origin);
    ASSERT_FALSE(ws) << c.name;
    EXPECT_EQ(ws.error(), 403u) << c.name;
  }
  // Our own page at an address without the run's key: the window is closed at once with the code that
  // tells the page so, before any message.
  const std::pair<const char*, std::string> keyless[] = {
      {"no token", "/ipc?window=main"},
      {"empty token", "/ipc?window=main&token="},
      {"wrong token", "/ipc?window=main&token=" + wrong_token},
      {"token cut short", "/ipc?window=dropzone&token=" + token_.substr(1)},
      {"token twice", window_target("main") + "&token=" + token_},
      {"wrong token and no label", "/ipc?token=" + wrong_token},
  };
  // These are upgraded and then closed with 4401 before any message. A repeated token counts as
  // bad because query_value refuses a key given twice. A bad token wins over a missing label,
  // which with the right token gives 403.
  for (const auto& [name, target] : keyless) EXPECT_EQ(close_code(target), 4401) << name;
  // The same without our Origin is refused like any other stranger.
  EXPECT_EQ(open("/ipc?window=main", {}, "").error(), 403u);
  // A plain request to the window address is no upgrade.
  EXPECT_EQ(get(window_target("main")).status, 403u);
  // With the right token, both window labels are accepted.
  EXPECT_TRUE(open(window_target("main")));
  EXPECT_TRUE(open(window_target("dropzone")));
}

TEST_F(BrowserHostTest, AddressFileIsOwnerOnlyAndTheTokenIsNeverLogged) {
  hv::testing::LogCapture log("host");
  start();
  struct stat info {};
  ASSERT_EQ(::stat((folder_.path() / "address").c_str(), &info), 0);
  // The address file holds the token, so only its owner may read or write it: mode 0600.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  auto main = window("main");
  ASSERT_TRUE(main);
  send(*main, R"({"id":1,"cmd":"plugin:window|hide","args":{}})");
  EXPECT_EQ(receive(*main), R"({"id":1,"ok":null})");
  // Attempts with a truncated token and with a wrong Host come before the log is read, so the scan
  // below also covers how they were logged.
  EXPECT_EQ(close_code("/ipc?window=main&token=" + token_.substr(2)), 4401);
  EXPECT_FALSE(open(window_target("main"), fmt::format("localhost:{}", port_)));

  bool hide_logged = false;
  for (const std::string& line : log.lines()) {
    EXPECT_EQ(line.find(token_), std::string::npos) << line;
    EXPECT_EQ(line.find(token_.substr(2)), std::string::npos) << line;
    // The hide request itself is logged with its window label.
    hide_logged = hide_logged || line == "debug window main: hide";
  }
  EXPECT_TRUE(hide_logged);
}

// A program started from this one inherits neither the host's listener nor a window's connection.
TEST_F(BrowserHostTest, ListenerAndConnectionsAreClosedOnExec) {
  // The snapshot is taken before the host opens anything, so every descriptor it opens shows up as
  // new.
  const auto before = testing::open_descriptors();
  start();
  auto main = window("main");
  ASSERT_TRUE(main);
  // The echo round trip makes sure the host has accepted and is serving the connection before
  // descriptors are checked.
  send(*main, R"({"id":1,"cmd":"echo","args":{}})");
  EXPECT_EQ(receive(*main), R"({"id":1,"ok":{}})");
  // The test's own end of the connection is no descriptor of the host's.
  const auto own_end = testing::sockets_on_local_port("tcp", main->next_layer().local_endpoint().port());
  EXPECT_EQ(testing::inheritable_since(before, own_end), std::vector<std::string>{});
}

TEST_F(BrowserHostTest, RequestsAnswerAndShellOperationsFollowTheCapability) {
  start();
  auto main = window("main");
  ASSERT_TRUE(main);
  struct Case {
    std::string request;
    std::string answer;
  };
  // Each answer carries the request id. Unknown commands, plugin commands the page refuses, and
  // window operations nobody handles are errors. start_dragging and internal_toggle_maximize are
  // answered with null although EchoHooks does not handle them. listen needs an event name, and
  // args must be an object.
  const Case cases[] = {
      {R"({"id":1,"cmd":"echo","args":{"a":[1,"x"]}})", R"({"id":1,"ok":{"a":[1,"x"]}})"},
      {R"({"id":2,"cmd":"nope"})", R"({"id":2,"err":"command nope not found"})"},
      {R"({"id":3,"cmd":"plugin:dialog|open","args":{}})",
       R"({"id":3,"err":"plugin:dialog|open not allowed on window main"})"},
      {R"({"id":4,"cmd":"plugin:window|start_dragging"})", R"({"id":4,"ok":null})"},
      {R"({"id":5,"cmd":"plugin:window|internal_toggle_maximize"})", R"({"id":5,"ok":null})"},
      {R"({"id":6,"cmd":"plugin:event|listen","args":{}})", R"({"id":6,"err":"missing text `event`"})"},
      {R"({"id":7,"cmd":"plugin:window|close"})",
       R"({"id":7,"err":"command plugin:window|close not found"})"},
      {R"({"id":8,"cmd":"echo","args":[]})", R"({"id":8,"err":"invalid `args`: expected an object"})"},
  };
  for (const Case& c : cases) {
    send(*main, c.request);
    EXPECT_EQ(receive(*main), c.answer) << c.request;
  }
}

TEST_F(BrowserHostTest, EventsReachOnlyWindowsThatListen) {
  start();
  auto main = window("main");
  auto dropzone = window("dropzone");
  ASSERT_TRUE(main && dropzone);
  send(*main, R"({"id":1,"cmd":"plugin:event|listen","args":{"event":"state-updated"}})");
  std::string listened = receive(*main);
  std::smatch m;
  // listen answers with a numeric listener id, which unlisten needs later.
  ASSERT_TRUE(std::regex_match(listened, m, std::regex(R"(\{"id":1,"ok":(\d+)\})"))) << listened;
  const std::string listener = m[1].str();

  // transfers-updated has no listener, so neither window should receive it.
  host_->emit("state-updated", R"({"n":1})");
  host_->emit("transfers-updated", "[]");
  EXPECT_EQ(receive(*main), R"({"event":"state-updated","payload":{"n":1}})");
  // Had the drop zone or main received another event, it would come before these answers.
  send(*dropzone, R"({"id":2,"cmd":"echo"})");
  EXPECT_EQ(receive(*dropzone), R"({"id":2,"ok":{}})");
  send(*main, R"({"id":3,"cmd":"plugin:event|unlisten","args":{"event":"state-updated","eventId":)" +
                  listener + "}}");
  EXPECT_EQ(receive(*main), R"({"id":3,"ok":null})");
  // After unlisten, the echo answer arriving next shows that this emit reached no window.
  host_->emit("state-updated", R"({"n":2})");
  send(*main, R"({"id":4,"cmd":"echo"})");
  EXPECT_EQ(receive(*main), R"({"id":4,"ok":{}})");
}

TEST_F(BrowserHostTest, MessageOverTheCapClosesItsWindow) {
  start();
  auto main = window("main");
  ASSERT_TRUE(main);
  // 16 MiB, 16,777,216 bytes.
  constexpr std::size_t kCap = 16 * 1024 * 1024;
  const std::string head = R"({"id":1,"cmd":"echo","args":{"p":")";
  const std::string tail = R"("}})";
  // Padding makes the whole message exactly the cap.
  std::string at_cap = head + std::string(kCap - head.size() - tail.size(), 'a') + tail;
  ASSERT_EQ(at_cap.size(), kCap);
  send(*main, at_cap);
  // Accepted at the cap. The reply keeps the same p value and tail, so its size differs from the
  // request's only by the change of head.
  EXPECT_EQ(receive(*main).size(), at_cap.size() - head.size() + R"({"id":1,"ok":{"p":")"s.size());

  // One byte over the cap closes the window instead of getting an answer.
  std::string over = head + std::string(kCap + 1 - head.size() - tail.size(), 'a') + tail;
  send(*main, over);
  beast::flat_buffer buffer;
  boost::system::error_code ec;
  main->read(buffer, ec);
  EXPECT_TRUE(ec) << "the window stays open";
}

TEST_F(BrowserHostTest, WindowThatDoesNotReadIsClosed) {
  BrowserHostSettings settings;
  // A 4 MiB limit on bytes waiting to be sent to one window.
  settings.max_pending_bytes = 4 * 1024 * 1024;
  start(settings);
  auto main = window("main");
  auto other = window("dropzone");
  ASSERT_TRUE(main && other);
  send(*main, R"({"id":1,"cmd":"plugin:event|listen","args":{"event":"big"}})");
  receive(*main);
  // Each event is about 1 MiB with its quotes. 64 of them exceed the 4 MiB limit many times over
  // while main is not reading.
  const std::string payload = "\"" + std::string(1024 * 1024, 'x') + "\"";
  // Far more than the socket's buffers and the cap together.
  for (int i = 0; i < 64; ++i) host_->emit("big", payload);
  // The host takes its work in order: once the other window is answered, every event has been handed out.
  send(*other, R"({"id":1,"cmd":"echo"})");
  EXPECT_EQ(receive(*other), R"({"id":1,"ok":{}})");
  boost::system::error_code ec;
  std::size_t received = 0;
  // Counts the events that arrived before the host's close ended the reads. Fewer than 64 means
  // the rest were never delivered.
  while (!ec) {
    beast::flat_buffer buffer;
    main->read(buffer, ec);
    if (!ec) received++;
  }
  EXPECT_LT(received, 64u);
}

TEST(BrowserGate, QueryValuesAndSecrets) {
  // query_value takes one key from the query after '?'. A key given twice yields nullopt, the name
  // must match whole, no query yields nullopt, and a key without '=' has the empty value.
  EXPECT_EQ(query_value("/ipc?window=main&token=ab", "token"), "ab");
  EXPECT_EQ(query_value("/ipc?window=main&token=ab", "window"), "main");
  EXPECT_EQ(query_value("/ipc?window=main&window=dropzone", "window"), std::nullopt);
  EXPECT_EQ(query_value("/ipc?tokens=ab", "token"), std::nullopt);
  EXPECT_EQ(query_value("/ipc", "token"), std::nullopt);
  EXPECT_EQ(query_value("/ipc?token", "token"), "");
  // same_secret is false both for a changed character and for a different length.
  EXPECT_TRUE(same_secret("abc", "abc"));
  EXPECT_FALSE(same_secret("abc", "abd"));
  EXPECT_FALSE(same_secret("abc", "ab"));
}

}  // namespace
}  // namespace hv::host
