/*
 * Tests the parts of the loopback browser sign-in: the HTML replies sent to the browser, how the
 * first request line is cut into a target and a callback query, and the decision taken from that
 * query against the expected state. It also tests the reader that collects a request from a
 * socket, and the slot that holds the cancel sender of the current sign-in. Each part is checked
 * on its own. The reader is driven through a real loopback socket pair by a coroutine run to
 * completion on an io_context.
 */
#include "google_auth/sign_in.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <string>
#include <thread>

#include "google_auth/loopback_reader.h"

namespace hv::google_auth {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Compared byte for byte, so any change to the page's markup, styling or text breaks this test.
TEST(LoopbackHtmlResponse, SuccessPageByteForByte) {
  const std::string body =
      "<!doctype html><html lang=\"vi\"><head><meta charset=\"utf-8\"><title>Đăng nhập Halvorantis thành "
      "công!</title><style>body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:"
      "center;background:#0b0f19;color:#e2e8f0;font-family:-apple-system,BlinkMacSystemFont,'Segoe UI',"
      "sans-serif;}.box{background:#121827;border:1px solid #263147;border-radius:16px;padding:32px 36px;"
      "max-width:420px;text-align:center;box-shadow:0 20px 45px rgba(0,0,0,.45);}h1{margin:0 0 10px;"
      "font-size:20px;color:#4ade80;}p{margin:0;font-size:14px;line-height:1.5;color:#94a3b8;}</style></head>"
      "<body><div class=\"box\"><h1>Đăng nhập Halvorantis thành công!</h1><p>PC này đã liên kết tài khoản "
      "Google. Bạn có thể đóng tab trình duyệt này và quay lại ứng dụng Halvorantis.</p></div></body></html>";
  // Content-Length counts bytes: the Vietnamese letters take two or three each.
  EXPECT_EQ(loopback_html_response(kSuccessPage),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  EXPECT_TRUE(loopback_html_response(kStateMismatchPage).starts_with("HTTP/1.1 400 Bad Request\r\n"));
  // All five HTML-special characters are replaced, the single quote by a numeric reference.
  EXPECT_EQ(html_escape("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&#39;");
}

TEST(LoopbackRequest, TargetQueryAndDecision) {
  using Kind = CallbackDecision::Kind;
  // The expected state: 32 hex digits. A single changed, missing or extra character makes it a
  // mismatch.
  const std::string own = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string request;
    bool is_callback;
    Kind kind;
    std::string value;
  } cases[] = {
      {"GET /callback?code=4%2F0A&state=" + own + " HTTP/1.1\r\nHost: x\r\n\r\n", true, Kind::Code, "4/0A"},
      {"GET /favicon.ico HTTP/1.1\r\n\r\n", false, Kind::StateMismatch, ""},
      {"GET /callbac HTTP/1.1\r\n\r\n", false, Kind::StateMismatch, ""},
      {"GET", false, Kind::StateMismatch, ""},
      {"", false, Kind::StateMismatch, ""},
      // Any white space separates the pieces; only the first line counts.
      {"GET\t/callback?state=" + own + "&code=c\nGET /x", true, Kind::Code, "c"},
      {"GET\xC2\xA0/callback?code=c&state=" + own + "\r\n", true, Kind::Code, "c"},
      {"GET /callbackX?code=c&state=" + own, true, Kind::Code, "c"},
      // The state is checked first: without it an "error" ends nothing.
      {"GET /callback?error=access_denied HTTP/1.1\r\n\r\n", true, Kind::StateMismatch, ""},
      {"GET /callback?error=x&state=" + own.substr(1) + "0 HTTP/1.1\r\n\r\n", true, Kind::StateMismatch, ""},
      {"GET /callback?error=x&state=" + own + "x HTTP/1.1\r\n\r\n", true, Kind::StateMismatch, ""},
      {"GET /callback?error=access%20denied&code=c&state=" + own + " HTTP/1.1", true, Kind::ProviderError,
       "access denied"},
      {"GET /callback?state=" + own + "&code= HTTP/1.1", true, Kind::NoCode, ""},
      {"GET /callback?state=" + own + " HTTP/1.1", true, Kind::NoCode, ""},
      {"GET /callback HTTP/1.1", true, Kind::StateMismatch, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    // The target is matched by prefix, so "/callbackX" counts and "/callbac" does not. When the
    // state matches, an error takes precedence over a code, and an empty or absent code gives
    // NoCode.
    const CallbackQuery callback = parse_callback_target(loopback_request_target(c.request));
    EXPECT_EQ(callback.is_callback, c.is_callback);
    // For a target that is not the callback no decision is taken, so the kind and value in those
    // rows go unchecked.
    if (!callback.is_callback) continue;
    const CallbackDecision decision = decide_callback(callback.query, own);
    EXPECT_EQ(decision.kind, c.kind);
    EXPECT_EQ(decision.value, c.value);
  }
  // A byte in the target that is not valid UTF-8 becomes U+FFFD.
  EXPECT_EQ(loopback_request_target("GET /a\xFF"
                                    "b HTTP/1.1"),
            "/a\xEF\xBF\xBD"
            "b");
}

// A connected pair of loopback sockets, the reading side on `io`.
struct SocketPair {
  // Port 0 lets the system pick a free loopback port. The connect completes against the listen
  // backlog before accept is called. The acceptor closes when the constructor ends, while the
  // accepted socket stays open.
  explicit SocketPair(asio::io_context& io) : reader(io) {
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    writer.connect(acceptor.local_endpoint());
    reader = acceptor.accept();
  }
  // The writing side has its own io_context, which is never run, so its blocking writes do not
  // depend on io.
  asio::io_context writer_io;
  tcp::socket writer{writer_io};
  tcp::socket reader;
};

// use_future turns the coroutine's result into a future. run returns once the coroutine is done,
// and restart lets the same io_context run again for the next block. get rethrows any exception
// the coroutine ended with.
std::string read_request(asio::io_context& io, tcp::socket& socket, const SignInSettings& settings) {
  auto done = asio::co_spawn(
      io, read_loopback_request(socket, settings, std::chrono::steady_clock::now() + settings.read_timeout),
      asio::use_future);
  io.run();
  io.restart();
  return done.get();
}

TEST(LoopbackReader, StopsAtTheLimitTheBlankLineTheCloseOrTheTime) {
  asio::io_context io;
  const SignInSettings settings{.read_timeout = 300ms};

  {
    SocketPair pair(io);
    // 40,000 bytes with no blank line: the reader stops once past the 32 KiB limit, having read
    // less than 4 KiB beyond it. The write runs on its own thread so it can proceed while io runs
    // the reader.
    const std::string big(40'000, 'a');
    std::thread sender([&] { asio::write(pair.writer, asio::buffer(big)); });
    const std::string got = read_request(io, pair.reader, settings);
    sender.join();
    EXPECT_GE(got.size(), 32'768u);
    EXPECT_LT(got.size(), 32'768u + 4'096u);
  }
  {
    SocketPair pair(io);
    // The blank line that ends the head stops the read.
    asio::write(pair.writer, asio::buffer(std::string("GET / HTTP/1.1\r\n\r\n")));
    EXPECT_EQ(read_request(io, pair.reader, settings), "GET / HTTP/1.1\r\n\r\n");
  }
  {
    SocketPair pair(io);
    asio::write(pair.writer, asio::buffer(std::string("GET /")));
    pair.writer.close();
    EXPECT_EQ(read_request(io, pair.reader, settings), "GET /");
  }
  {
    SocketPair pair(io);
    asio::write(pair.writer, asio::buffer(std::string("GET /")));
    // With a 300 ms read_timeout, the partial request is returned once the deadline passes; the 10
    // s bound only catches a hang.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(read_request(io, pair.reader, settings), "GET /");  // the peer neither finishes nor closes
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  }
}

TEST(SignInSlot, ASignInTakesOutOnlyItsOwnSenderAndASupersededOneEndsAtOnce) {
  // Each sign-in takes a generation from advance_generation and stores its cancel sender under it.
  // cancel_pending_sign_in fires the stored sender and empties the slot. withdraw_cancel leaves
  // alone a sender stored under another generation. Putting a sender for a generation already
  // superseded fires it at once.
  SignIn sign_in;
  int first_fired = 0;
  int second_fired = 0;
  const auto first = sign_in.advance_generation();
  sign_in.put_cancel(CancelSender(first, [&] { ++first_fired; }));
  EXPECT_EQ(first_fired, 0);

  const auto second = sign_in.advance_generation();
  cancel_pending_sign_in(sign_in);  // the newer sign-in ends the waiting one
  EXPECT_EQ(first_fired, 1);
  sign_in.put_cancel(CancelSender(second, [&] { ++second_fired; }));
  sign_in.withdraw_cancel(first);  // the older one ending leaves the newer one's sender alone
  EXPECT_EQ(second_fired, 0);
  cancel_pending_sign_in(sign_in);
  EXPECT_EQ(second_fired, 1);
  cancel_pending_sign_in(sign_in);  // an empty slot: nothing happens
  EXPECT_EQ(second_fired, 1);

  // A cancel that came before the sign-in could put its sender still reaches it.
  const auto third = sign_in.advance_generation();
  // third is now older than the current generation, so put_cancel fires its sender immediately
  // instead of storing it.
  sign_in.advance_generation();
  int third_fired = 0;
  sign_in.put_cancel(CancelSender(third, [&] { ++third_fired; }));
  EXPECT_EQ(third_fired, 1);
}

}  // namespace
}  // namespace hv::google_auth
