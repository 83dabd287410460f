/*
 * Tests TlsStream, the server end of a TLS connection, against a plain Asio TLS client over
 * loopback, with both sides run as coroutines on the test's single thread. SetUp builds a fresh
 * identity and server configuration, and connect() pairs sockets through a short-lived acceptor.
 * The accepted socket goes into a TlsStream and the other end into an ssl::stream. run() spawns
 * one coroutine per side and returns once both end. Signal lets one side pause until the other
 * reports progress. The tests cover a large write that cannot be taken at once, how the end of a
 * stream is reported, writing to a departed peer, cancellation, and non-TLS input.
 */
#include "base/tls_stream.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <optional>
#include <string>

#include "base/tls_identity.h"
#include "base/tls_server_config.h"

namespace hv::base {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

// A server-side TlsStream and an Asio TLS client joined over loopback, both run by the test's one thread.
class TlsStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto identity = generate_tls_identity("127.0.0.1", "test-pc");
    ASSERT_TRUE(identity.has_value()) << identity.error();
    auto config = build_tls_server_config(*identity);
    ASSERT_TRUE(config.has_value()) << config.error();
    config_ = *config;
    connect();
  }

  // A fresh connection: the server end in server_, the client end in client_.
  void connect() {
    // The acceptor is only needed long enough to pair the two sockets and closes when connect()
    // returns.
    tcp::acceptor acceptor(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket client_socket(io_);
    // A blocking connect succeeds before accept() is called, because the system completes loopback
    // connections into the listen backlog.
    client_socket.connect(acceptor.local_endpoint());
    // emplace destroys any earlier pair first, which lets a test start a second connection.
    server_.emplace(acceptor.accept(), config_->context());
    client_.emplace(std::move(client_socket), client_context_);
  }

  // Runs both sides to their end.
  void run(asio::awaitable<void> server_side, asio::awaitable<void> client_side) {
    asio::co_spawn(io_, std::move(server_side), asio::detached);
    asio::co_spawn(io_, std::move(client_side), asio::detached);
    // io_ is stopped after this; a second run() needs io_.restart() first.
    io_.run();
  }

  // redirect_error turns a failed handshake into the returned code instead of an exception, so a
  // side can stop quietly.
  asio::awaitable<error_code> client_handshake() {
    error_code ec;
    co_await client_->async_handshake(ssl::stream_base::client,
                                      asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
  }

  // The server's handshake, then a wait for one byte; `ec` tells how the wait ended.
  asio::awaitable<void> server_reads_a_byte(error_code& ec) {
    co_await server_->handshake(ec);
    if (ec) co_return;
    char byte;
    (void)co_await server_->read_some(asio::buffer(&byte, 1), ec);
  }

  // One side's word to the other that it has done something: wait() returns once fire() has been called.
  class Signal {
   public:
    // A deadline of time_point::max never expires by itself; only cancel() wakes the waiter, with
    // an error that wait() ignores.
    explicit Signal(asio::io_context& io) : timer_(io, asio::steady_timer::time_point::max()) {}
    void fire() {
      fired_ = true;
      timer_.cancel();
    }
    asio::awaitable<void> wait() {
      error_code ignored;
      // The flag covers fire() coming before wait(): cancel() then had nothing to cancel, and
      // waiting on the timer would never end.
      if (!fired_) co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }

   private:
    asio::steady_timer timer_;
    bool fired_ = false;
  };

  asio::io_context io_;
  ssl::context client_context_{ssl::context::tls_client};
  std::shared_ptr<const TlsServerConfig> config_;
  // Optional so that connect() can replace the streams in place.
  std::optional<TlsStream> server_;
  std::optional<ssl::stream<tcp::socket>> client_;
};

TEST_F(TlsStreamTest, CarriesBytesBothWaysAndWaitsForRoomOnALargeWrite) {
  // 8 MiB whose byte pattern shifts every 4096 bytes, so lost, repeated or reordered blocks show
  // up in the comparison.
  std::string large(8 << 20, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + i / 4096);
  std::string heard;
  std::string received;
  // Starts true, so the later EXPECT_FALSE proves that try_write really reported false.
  bool taken_at_once = true;
  error_code server_error, client_error;
  Signal tried(io_);

  run(
      [&]() -> asio::awaitable<void> {
        co_await server_->handshake(server_error);
        if (server_error) {
          // Fires on failure too, so the client is not left waiting forever.
          tried.fire();
          co_return;
        }
        std::string buffer(64, '\0');
        // read_some may return fewer bytes than were sent, so the loop reads until all five have
        // arrived.
        while (heard.size() < 5 && !server_error) {
          const std::size_t n = co_await server_->read_some(asio::buffer(buffer), server_error);
          heard.append(buffer, 0, n);
        }
        // Far more than the socket buffers hold while the client is not reading yet.
        taken_at_once = server_->try_write(asio::buffer(large), server_error);
        tried.fire();
        // The whole buffer is written here, and the check received == large then shows the client
        // got each byte exactly once.
        if (!taken_at_once && !server_error) co_await server_->write(asio::buffer(large), server_error);
      }(),
      [&]() -> asio::awaitable<void> {
        client_error = co_await client_handshake();
        if (client_error) co_return;
        co_await asio::async_write(*client_, asio::buffer(std::string_view("hello")),
                                   asio::redirect_error(asio::use_awaitable, client_error));
        // Holding off the read until try_write has been tried keeps the client's receive side idle
        // while the server's buffers fill.
        co_await tried.wait();
        received.resize(large.size());
        // async_read keeps reading until the whole buffer is full.
        co_await asio::async_read(*client_, asio::buffer(received),
                                  asio::redirect_error(asio::use_awaitable, client_error));
      }());

  EXPECT_FALSE(server_error) << server_error.message();
  EXPECT_FALSE(client_error) << client_error.message();
  EXPECT_EQ(heard, "hello");
  EXPECT_FALSE(taken_at_once);
  EXPECT_TRUE(received == large);
}

TEST_F(TlsStreamTest, TheEndOfTheStreamIsEofOnlyAfterACloseNotification) {
  for (const bool notify : {true, false}) {
    SCOPED_TRACE(notify ? "close notification" : "TCP close only");
    if (!notify) {  // a fresh connection for the second row
      // The first row's run() left io_ stopped.
      io_.restart();
      connect();
    }
    error_code server_error;
    run(
        [&]() -> asio::awaitable<void> {
          co_await server_reads_a_byte(server_error);
          server_->socket().close();  // ends a client still waiting for our notification
        }(),
        [&]() -> asio::awaitable<void> {
          if (co_await client_handshake()) co_return;
          if (notify) {
            error_code ignored;
            co_await client_->async_shutdown(asio::redirect_error(asio::use_awaitable, ignored));
          } else {
            // Closes the TCP socket without sending a TLS close notification.
            client_->next_layer().close();
          }
        }());
    // A close notification gives eof; a bare TCP close gives stream_truncated, so the server can
    // tell a clean end from a cut connection.
    EXPECT_EQ(server_error, notify ? error_code(asio::error::eof) : error_code(ssl::error::stream_truncated));
  }
}

TEST_F(TlsStreamTest, WritingToAPeerThatLeftFailsInsteadOfRaisingASignal) {
  error_code server_error;
  int writes = 0;
  Signal client_gone(io_);
  run(
      [&]() -> asio::awaitable<void> {
        co_await server_->handshake(server_error);
        if (server_error) co_return;
        // Writing starts only after the client's socket is closed, so the writes meet a peer that
        // has gone.
        co_await client_gone.wait();
        const std::string chunk(64 * 1024, 'x');
        // Up to 1000 chunks of 64 KiB bound the loop; the checks below require that a write failed
        // before that cap.
        while (!server_error && writes < 1000) {
          ++writes;
          co_await server_->write(asio::buffer(chunk), server_error);
        }
      }(),
      [&]() -> asio::awaitable<void> {
        if (!co_await client_handshake()) client_->next_layer().close();
        client_gone.fire();
      }());
  // Reaching this check at all shows the process was not ended by a signal when writing to the
  // closed socket.
  EXPECT_TRUE(server_error == asio::error::broken_pipe || server_error == asio::error::connection_reset)
      << server_error.message();
  EXPECT_LT(writes, 1000);
}

TEST_F(TlsStreamTest, CancellingTheSocketEndsAWaitingRead) {
  error_code server_error;
  Signal reading(io_);
  run(
      [&]() -> asio::awaitable<void> {
        co_await server_->handshake(server_error);
        // Said before the read starts, heard only after: this thread runs the read up to its wait first.
        reading.fire();
        if (server_error) co_return;
        char byte;
        (void)co_await server_->read_some(asio::buffer(&byte, 1), server_error);
      }(),
      [&]() -> asio::awaitable<void> {
        if (co_await client_handshake()) co_return;
        co_await reading.wait();
        // Cancelling the socket aborts the read that the server has pending on it.
        server_->socket().cancel();
      }());
  EXPECT_EQ(server_error, asio::error::operation_aborted);
}

TEST_F(TlsStreamTest, APeerSpeakingSomethingElseFailsTheHandshake) {
  error_code server_error;
  run([&]() -> asio::awaitable<void> { co_await server_->handshake(server_error); }(),
      [&]() -> asio::awaitable<void> {
        error_code ignored;
        // Writes plain HTTP to the raw socket, underneath the client's TLS layer.
        co_await asio::async_write(client_->next_layer(),
                                   asio::buffer(std::string_view("GET / HTTP/1.1\r\n\r\n")),
                                   asio::redirect_error(asio::use_awaitable, ignored));
      }());
  // Only the error category is checked, not the exact SSL reason.
  EXPECT_EQ(server_error.category(), asio::error::get_ssl_category()) << server_error.message();
}

}  // namespace
}  // namespace hv::base
