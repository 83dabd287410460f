#include "host/browser_host.h"

#include <fmt/format.h>
#include <openssl/rand.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <span>

#include "base/close_on_exec.h"
#include "host/browser_gate.h"
#include "host/host_lines.h"
#include "host/host_loop.h"
#include "host/page_session.h"
#include "host/posted_reply.h"

namespace hv::host {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using Tcp = asio::ip::tcp;

namespace {

// A request's header, which is all the host reads of it (no request it serves has a body).
constexpr std::uint32_t kMaxHeaderBytes = 16 * 1024;
// A connection that sends no whole request in this time is closed.
constexpr std::chrono::seconds kRequestTimeout{30};
// 32 bytes give a 64-character hex token, and same_secret accepts only a presented token of that
// same length.
constexpr std::size_t kTokenBytes = 32;
// The close code of a window opened without the run's key, which the page reads (one of the codes left to
// applications).
constexpr std::uint16_t kKeyRefusedCloseCode = 4401;

std::expected<std::string, std::string> random_token() {
  unsigned char bytes[kTokenBytes];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::unexpected("no random bytes for the page's token");
  std::string hex;
  // Each byte becomes two lowercase hex digits, e.g. 0x0a gives "0a". A failed RAND_bytes makes
  // create fail.
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

// The field's value when the request has it exactly once.
std::optional<std::string_view> single_field(const http::request<http::empty_body>& request, http::field f) {
  // A field that is missing or given more than once counts as absent, so two Host fields never
  // pass host_allowed.
  if (request.count(f) != 1) return std::nullopt;
  return std::string_view(request.find(f)->value());
}

class WindowConnection;

}  // namespace

// The loop's rules take the page's refusal and the limits before any session exists. loop is
// declared before acceptor, whose initializer uses loop.io, so this member order must stay.
struct BrowserHost::Impl {
  Impl(BrowserHostSettings s, BrowserPage p) : settings(std::move(s)), page(std::move(p)) {
    loop.rules.refusal = page.refusal;
    loop.rules.max_unread_bytes = settings.max_pending_bytes;
    loop.settings = settings.loop;
  }

  void accept();
  asio::awaitable<void> serve(Tcp::socket socket);

  HostLoop loop;
  BrowserHostSettings settings;
  BrowserPage page;
  Tcp::acceptor acceptor{loop.io};
  BrowserGate gate;
  std::string ipc_sources;
  std::size_t connections = 0;
};

namespace {

// One page's window connection. Lives on the host's thread only.
class WindowConnection final : public PageSession, public std::enable_shared_from_this<WindowConnection> {
 public:
  WindowConnection(BrowserHost::Impl& host, beast::tcp_stream stream, std::string label)
      : PageSession(host.loop.rules, std::move(label)), host_(host), ws_(std::move(stream)) {}

  asio::awaitable<void> run(http::request<http::empty_body> request);

  // Runs once: later calls return at once, so the write handler, not_reading and run may each call
  // it. Socket errors are ignored, and the loop is told of the closing a single time.
  void close() {
    if (closed_) return;
    closed_ = true;
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(Tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
    host_.loop.closed(shared_from_this());
  }

 private:
  // A batch is taken once its last message has been written; its texts are kept until then.
  void write(std::vector<WindowOutbox::Text> batch) override {
    // The batch moves into a shared vector so every text outlives its asynchronous write.
    // write_from starts the next message from the previous one's completion, so only one write is
    // outstanding. With three texts, 0, 1 and 2 are sent, then taken().
    write_from(std::make_shared<const std::vector<WindowOutbox::Text>>(std::move(batch)), 0);
  }

  void write_from(std::shared_ptr<const std::vector<WindowOutbox::Text>> batch, std::size_t next) {
    const std::string& text = *(*batch)[next];
    ws_.async_write(asio::buffer(text), [self = shared_from_this(), batch = std::move(batch), next](
                                            const boost::system::error_code& ec, std::size_t) mutable {
      if (self->closed_) return;
      if (ec) {
        self->close();
        return;
      }
      if (next + 1 < batch->size()) {
        self->write_from(std::move(batch), next + 1);
      } else {
        self->taken();
      }
    });
  }

  void not_reading() override {
    host_logger()->warn("window {} does not read its messages; closing it", label());
    close();
  }

  std::shared_ptr<platform::InvokeReply> reply(std::uint64_t id) override {
    return std::make_shared<PostedReply<WindowConnection>>(host_.loop.io, weak_from_this(), id);
  }

  // There is no window to move: a hide changes the window's record (and logs it), the other operations are
  // only logged.
  void window_operation(std::string_view command) override {
    // Only an exact "plugin:window|hide" that records.hide accepts skips the log. Otherwise the
    // part after "|" is logged: "plugin:window|minimize" logs "minimize", and a command with no
    // "|" is logged whole, since npos + 1 wraps to 0.
    if (command != "plugin:window|hide" || !host_.loop.records.hide(label())) {
      host_logger()->debug("window {}: {}", label(), command.substr(command.find('|') + 1));
    }
  }

  BrowserHost::Impl& host_;
  websocket::stream<beast::tcp_stream> ws_;
  bool closed_ = false;
};

asio::awaitable<void> WindowConnection::run(http::request<http::empty_body> request) {
  auto self = shared_from_this();
  ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws_.read_message_max(host_.settings.max_message_bytes);
  boost::system::error_code ec;
  // The handshake answers the request serve already read. If it fails, the loop was never told of
  // this window, so there is nothing to close in it.
  co_await ws_.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  ws_.text(true);
  host_.loop.opened(self);
  beast::flat_buffer buffer;
  // Loops until close() sets closed_, from a write error or not_reading. A read error, a closed
  // peer or a message over read_message_max also ends it, and binary messages are consumed without
  // being handled.
  while (!closed_) {
    co_await ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (ec == websocket::error::message_too_big) {
        host_logger()->warn("window {} sent a message over {} bytes; closing it", label(),
                            host_.settings.max_message_bytes);
      }
      break;
    }
    if (ws_.got_text()) message(beast::buffers_to_string(buffer.data()));
    buffer.consume(buffer.size());
  }
  close();
}

// Keeps the count of open connections.
class ConnectionSlot {
 public:
  explicit ConnectionSlot(std::size_t& count) : count_(count) { ++count_; }
  ~ConnectionSlot() { --count_; }
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;

 private:
  std::size_t& count_;
};

// A window of our own page opened at an address without the run's key: the upgrade is taken only to close it
// at once with a code the page can read (a refused upgrade looks, to a page, like a program that is gone).
asio::awaitable<void> close_for_want_of_key(beast::tcp_stream stream,
                                            http::request<http::empty_body> request) {
  // Serve's 30-second request deadline is removed and the WebSocket's suggested timeouts apply
  // instead. 1024 bytes suffice because nothing the page sends is used.
  stream.expires_never();
  websocket::stream<beast::tcp_stream> ws(std::move(stream));
  ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws.read_message_max(1024);
  boost::system::error_code ec;
  co_await ws.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  const websocket::close_reason reason(static_cast<websocket::close_code>(kKeyRefusedCloseCode),
                                       "the address lacks this run's key");
  co_await ws.async_close(reason, asio::redirect_error(asio::use_awaitable, ec));
}

// The response has no body and asks to close the connection. The write's error is ignored, and the
// socket is shut down both ways either way.
asio::awaitable<void> refuse(beast::tcp_stream& stream, http::status status, unsigned version) {
  http::response<http::empty_body> response{status, version};
  response.keep_alive(false);
  response.content_length(0);
  boost::system::error_code ec;
  co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, ec));
  stream.socket().shutdown(Tcp::socket::shutdown_both, ec);
}

}  // namespace

// The buffer lives across requests, so bytes read past one request's header stay for the next.
// Each request gets a fresh parser with a 16 KiB header limit and a 30-second deadline.
asio::awaitable<void> BrowserHost::Impl::serve(Tcp::socket socket) {
  ConnectionSlot slot(connections);
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  while (true) {
    http::request_parser<http::empty_body> parser;
    parser.header_limit(kMaxHeaderBytes);
    stream.expires_after(kRequestTimeout);
    boost::system::error_code ec;
    co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    // A timeout, an oversized header, a parse error or a closed peer ends the coroutine and frees
    // the slot.
    if (ec) co_return;
    http::request<http::empty_body> request = parser.release();
    const std::string_view target(request.target().data(), request.target().size());
    const auto host_field = single_field(request, http::field::host);

    // Window connections are judged by the gate alone, which checks Host and Origin itself, before
    // the generic Host check below.
    if (target_path(target) == "/ipc") {
      auto label = gate.admit_window(target, host_field, single_field(request, http::field::origin));
      const bool upgrade = websocket::is_upgrade(request);
      if (!label || !upgrade) {
        host_logger()->warn("window connection refused: {}",
                            label ? "not a WebSocket upgrade" : label.error().reason);
        // Only an upgrade whose Host and Origin passed and whose token alone failed is accepted,
        // then closed with 4401. Every other refusal is a 403, including a request that passes the
        // gate but is not an upgrade.
        if (!label && label.error().wants_key && upgrade) {
          co_await close_for_want_of_key(std::move(stream), std::move(request));
        } else {
          co_await refuse(stream, http::status::forbidden, request.version());
        }
        co_return;
      }
      // The WebSocket's timeouts replace the request deadline, and awaiting run keeps this slot
      // counted for the window's whole life.
      stream.expires_never();
      auto window = std::make_shared<WindowConnection>(*this, std::move(stream), std::move(*label));
      co_await window->run(std::move(request));
      co_return;
    }
    if (!gate.host_allowed(host_field)) {
      host_logger()->warn("request with a foreign Host refused");
      co_await refuse(stream, http::status::forbidden, request.version());
      co_return;
    }
    if (request.method() != http::verb::get) {
      co_await refuse(stream, http::status::method_not_allowed, request.version());
      co_return;
    }
    const std::string key(target_path(target));
    std::optional<std::string> body;
    // The key is the path without its query, so "/index.html?x=1" looks up "/index.html". A listed
    // key whose file returns nothing still gets 404.
    if (std::ranges::find(page.keys, key) != page.keys.end()) body = page.file(key);
    if (!body) {
      co_await refuse(stream, http::status::not_found, request.version());
      co_return;
    }
    http::response<http::string_body> response{http::status::ok, request.version()};
    response.set(http::field::content_type, content_type_of(key));
    response.set("Content-Security-Policy", page.policy(key, ipc_sources));
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    // A keep-alive request lets the loop read the next request on this connection. Without
    // keep-alive, or on a write error, the socket is shut down.
    response.keep_alive(request.keep_alive());
    response.body() = std::move(*body);
    response.prepare_payload();
    co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || !response.keep_alive()) {
      stream.socket().shutdown(Tcp::socket::shutdown_both, ec);
      co_return;
    }
  }
}

void BrowserHost::Impl::accept() {
  const auto taken = [this](const boost::system::error_code& ec, Tcp::socket socket) {
    // operation_aborted ends the chain of accepts. Any other error, or a connection the loop does
    // not admit, drops that socket but accepts again.
    if (ec == asio::error::operation_aborted) return;
    if (!ec && loop.admits(connections)) {
      asio::co_spawn(loop.io, serve(std::move(socket)), [](std::exception_ptr error) {
        if (!error) return;
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          host_logger()->error("browser connection ended by an error: {}", e.what());
        }
      });
    }
    accept();
  };
  base::async_accept(acceptor, loop.io.get_executor(), taken);
}

// The base is built from impl->loop while impl still owns the Impl on the heap, so the loop's
// address stays the same after impl_ takes it.
BrowserHost::BrowserHost(std::unique_ptr<Impl> impl) : WindowlessShell(impl->loop), impl_(std::move(impl)) {}
BrowserHost::~BrowserHost() = default;

std::expected<std::unique_ptr<BrowserHost>, std::string> BrowserHost::create(BrowserHostSettings settings,
                                                                             BrowserPage page) {
  auto impl = std::make_unique<Impl>(std::move(settings), std::move(page));
  boost::system::error_code ec;
  Tcp::acceptor& acceptor = impl->acceptor;
  // With port 0 the system picks the port, which is read back from the bound socket below.
  const Tcp::endpoint endpoint(asio::ip::address_v4::loopback(), impl->settings.port);
  if (base::open_socket(acceptor, endpoint.protocol(), ec); ec) {
    return std::unexpected("cannot open the browser host's socket: " + ec.message());
  }
  if (acceptor.bind(endpoint, ec); ec) return std::unexpected("cannot bind 127.0.0.1: " + ec.message());
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) {
    return std::unexpected("cannot listen on 127.0.0.1: " + ec.message());
  }
  const std::uint16_t port = acceptor.local_endpoint().port();

  auto token = random_token();
  if (!token) return std::unexpected(std::move(token.error()));
  impl->gate = BrowserGate{
      .host = fmt::format("127.0.0.1:{}", port),
      .origin = fmt::format("http://127.0.0.1:{}", port),
      .token = std::move(*token),
  };
  impl->ipc_sources = fmt::format("{} ws://127.0.0.1:{}", impl->gate.origin, port);

  const std::filesystem::path& file = impl->settings.address_file;
  const std::string address = fmt::format("{}/index.html#token={}\n", impl->gate.origin, impl->gate.token);
  std::filesystem::path temp = file;
  temp += ".tmp";
  std::filesystem::remove(temp, ec);
  auto written = impl->settings.files->replace_file(
      file, temp, std::span(reinterpret_cast<const std::uint8_t*>(address.data()), address.size()));
  if (!written) {
    return std::unexpected(
        fmt::format("cannot write the page's address to {}: {}", file.native(), written.error()));
  }
  // The address without its token opens nothing, and the token is never logged: say where the whole one is.
  host_logger()->info(
      "serving the page on 127.0.0.1 port {}: open the address in {}, which carries this run's key", port,
      file.native());
  return std::unique_ptr<BrowserHost>(new BrowserHost(std::move(impl)));
}

std::uint16_t BrowserHost::port() const {
  boost::system::error_code ec;
  return impl_->acceptor.local_endpoint(ec).port();
}

void BrowserHost::serve() {
  // Starts the accept chain; connections then run on the loop's io_context.
  impl_->accept();
}

}  // namespace hv::host
