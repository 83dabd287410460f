#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>
#include <memory>
#include <utility>

#include "base/connection_permits.h"
#include "base/deadline_watchdog.h"
#include "base/tls_stream.h"

namespace hv::base {

// The server side of one phone connection over TLS: the stream, and the watchdog that cancels the socket's
// waits once a read or write has outlived its deadline. Like its parts, used on the connection's own
// single-threaded context only.
class TlsConnection {
 public:
  // `idle_wake` as for DeadlineWatchdog.
  TlsConnection(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& tls,
                DeadlineWatchdog::Clock::duration idle_wake)
      : stream(std::move(socket), tls),
        deadlines(
            stream.get_executor(), [this] { cancel_io(); }, idle_wake) {}
  TlsConnection(const TlsConnection&) = delete;
  TlsConnection& operator=(const TlsConnection&) = delete;

  // Watches the deadlines until close(); `owner`, what holds this connection, is kept alive until then.
  void start_watchdog(std::shared_ptr<const void> owner) {
    boost::asio::co_spawn(stream.get_executor(), watch(std::move(owner)), boost::asio::detached);
  }

  // The TLS handshake within `limit`: false when the limit passed first (`ec` then tells the cancelled wait).
  boost::asio::awaitable<bool> handshake(DeadlineWatchdog::Clock::duration limit,
                                         boost::system::error_code& ec) {
    deadlines.arm_read(limit);
    co_await stream.handshake(ec);
    deadlines.disarm_read();
    co_return !deadlines.read_expired();
  }

  // What has come, at least one byte, read into `into` within `limit`: the count, with `in_time` false when
  // the limit passed first (`ec` then tells the cancelled wait).
  boost::asio::awaitable<std::size_t> read_some(boost::asio::mutable_buffer into,
                                                DeadlineWatchdog::Clock::duration limit,
                                                boost::system::error_code& ec, bool& in_time) {
    deadlines.arm_read(limit);
    const std::size_t n = co_await stream.read_some(into, ec);
    deadlines.disarm_read();
    in_time = !deadlines.read_expired();
    co_return n;
  }

  // Lets `permit` end this connection (`self`) when it gives way to a newer one: a post to the connection's
  // own context that shuts the socket down, so the wait in progress and every later read and write fail.
  static void end_on_give_way(ConnectionPermits::Permit& permit, std::weak_ptr<TlsConnection> self) {
    auto executor = self.lock()->stream.get_executor();
    permit.on_give_way([executor, self = std::move(self)] {
      boost::asio::post(executor, [self] {
        auto c = self.lock();
        if (!c) return;
        c->gave_way = true;
        boost::system::error_code ignored;
        c->stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
        c->cancel_io();
      });
    });
  }

  // Ends the socket's pending waits.
  void cancel_io() {
    boost::system::error_code ignored;
    stream.socket().cancel(ignored);
  }

  // Stops the watchdog and closes the socket.
  void close() {
    deadlines.stop();
    boost::system::error_code ignored;
    stream.socket().close(ignored);
  }

  // The connection's end: gives `permit` back, then closes, so an unproven connection's end already counts
  // against its source when the peer sees the close and comes back.
  void close(ConnectionPermits::Permit& permit) {
    permit.release();
    close();
  }

  TlsStream stream;
  DeadlineWatchdog deadlines;
  bool gave_way = false;  // it was ended to free its slot for a newer connection

 private:
  boost::asio::awaitable<void> watch(std::shared_ptr<const void> owner) {
    co_await deadlines.run();
    (void)owner;
  }
};

}  // namespace hv::base
