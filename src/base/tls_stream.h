#pragma once

// The server side of a TLS connection whose TLS engine talks to the socket itself. Asio's TLS stream
// passes every record through a pair of in-memory buffers and completes every write through the executor's
// queue; here a read or write that the socket can take at once costs one system call and no trip through
// the queue, and the stream waits on the socket only when the kernel says "not now".
//
// The stream is not thread-safe: its reads, writes and waits must all run on one thread at a time, and its
// executor must be a single-threaded context (a wait started after the kernel said "not now" must not miss a
// readiness event that another thread's reactor poll took meanwhile). Reads and writes may interleave.
// The one exception: once `share_writes` is called, `try_write` may also be called from other threads (it
// never waits), and every use of the TLS engine takes a lock.

#include <openssl/ssl.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace hv::base {

namespace tls_stream_detail {

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using SslPtr = std::unique_ptr<SSL, SslFree>;

// A server-role TLS engine reading and writing the socket `fd` directly, without SIGPIPE; null when
// OpenSSL cannot allocate one.
SslPtr new_server_ssl(SSL_CTX* context, int fd);

// What one non-blocking attempt came to: done (bytes moved, or `error` set), or a wait for the socket.
enum class Want { nothing, read, write };
struct Step {
  std::size_t bytes = 0;
  Want want = Want::nothing;
  boost::system::error_code error;
};

Step handshake_step(SSL* ssl);
Step read_step(SSL* ssl, void* data, std::size_t size);
Step write_step(SSL* ssl, const void* data, std::size_t size);
// Sends the close notification; done once it is sent, whether or not the peer's has come.
Step shutdown_step(SSL* ssl);
// The bytes the engine has handed to its socket so far.
std::uint64_t bytes_handed(SSL* ssl);
// The bytes written on socket `fd` that the peer has not acknowledged yet (its FIN counted as one), or
// `ec`. The count survives a later reset: Linux keeps the sequence numbers of a reset connection.
std::size_t unacknowledged_bytes(int fd, boost::system::error_code& ec);
// Whether the TCP connection of socket `fd` is closed (after a reset, or both ends' FINs).
bool connection_over(int fd);
// The failure pending on socket `fd` (a reset), taken off it; none when there is none.
boost::system::error_code take_socket_error(int fd);

}  // namespace tls_stream_detail

template <class Socket>
class BasicTlsStream {
 public:
  using executor_type = typename Socket::executor_type;

  BasicTlsStream(Socket socket, boost::asio::ssl::context& context)
      : socket_(std::move(socket)),
        ssl_(tls_stream_detail::new_server_ssl(context.native_handle(), socket_.native_handle())) {
    boost::system::error_code ignored;
    socket_.non_blocking(true, ignored);
  }
  BasicTlsStream(const BasicTlsStream&) = delete;
  BasicTlsStream& operator=(const BasicTlsStream&) = delete;

  executor_type get_executor() { return socket_.get_executor(); }
  Socket& socket() { return socket_; }

  // From now on `try_write` may be called from any thread; called before any such call (on the stream's own
  // thread, or before the stream is shared).
  void share_writes() { shared_ = true; }

  // The server side of the handshake. Cancelling the socket's operations ends it with operation_aborted.
  boost::asio::awaitable<void> handshake(boost::system::error_code& ec) {
    co_await until_done(tls_stream_detail::handshake_step, ec);
  }

  // At least one byte into `buffer`, waiting only when nothing has arrived. The end of the stream is
  // asio::error::eof after the peer's close notification, ssl::error::stream_truncated without one.
  boost::asio::awaitable<std::size_t> read_some(boost::asio::mutable_buffer buffer,
                                                boost::system::error_code& ec) {
    ec.clear();
    if (buffer.size() == 0) co_return 0;
    if (!ssl_) {
      set_no_engine(ec);
      co_return 0;
    }
    while (true) {
      const auto step = [&] {
        EngineLock lock(*this);
        return tls_stream_detail::read_step(ssl_.get(), buffer.data(), buffer.size());
      }();
      if (step.want == tls_stream_detail::Want::nothing) {
        ec = step.error;
        // A peer that keeps the socket full must not keep the other work of this thread from running.
        if (!ec && ++reads_without_wait_ % kBurst == 0) co_await yield();
        co_return step.bytes;
      }
      reads_without_wait_ = 0;
      co_await wait(step.want, ec);
      if (ec) co_return 0;
    }
  }

  // One attempt to read without waiting: the bytes read, or 0 with no error when nothing more has arrived
  // yet. The end of the stream and failures come as in `read_some`.
  std::size_t try_read(boost::asio::mutable_buffer buffer, boost::system::error_code& ec) {
    ec.clear();
    if (buffer.size() == 0) return 0;
    if (!ssl_) {
      set_no_engine(ec);
      return 0;
    }
    EngineLock lock(*this);
    const auto step = tls_stream_detail::read_step(ssl_.get(), buffer.data(), buffer.size());
    ec = step.error;
    return step.bytes;
  }

  // One attempt to write `data` whole without waiting. False with no error when the socket is full: the
  // write is then finished by `write` with the same bytes (the TLS engine may have taken part of them).
  bool try_write(boost::asio::const_buffer data, boost::system::error_code& ec) {
    ec.clear();
    if (data.size() == 0) return true;
    if (!ssl_) {
      set_no_engine(ec);
      return true;
    }
    EngineLock lock(*this);
    const auto step = tls_stream_detail::write_step(ssl_.get(), data.data(), data.size());
    ec = step.error;
    return step.want == tls_stream_detail::Want::nothing;
  }

  // Writes `data` whole, waiting for room in the socket as often as needed.
  boost::asio::awaitable<void> write(boost::asio::const_buffer data, boost::system::error_code& ec) {
    while (!try_write(data, ec)) {
      co_await wait(want_after_write(), ec);
      if (ec) co_return;
    }
  }

  // Ends this side in order: the TLS close notification, waiting for room as often as needed, then the end
  // of the socket's sending side. Reads go on until the peer ends its own side.
  boost::asio::awaitable<void> shutdown(boost::system::error_code& ec) {
    co_await until_done(tls_stream_detail::shutdown_step, ec);
    if (!ec) socket_.shutdown(boost::asio::socket_base::shutdown_send, ec);
    fin_sent_ = !ec;
  }

  // The bytes handed to the socket so far: records, close notification and all.
  std::uint64_t bytes_handed() {
    if (!ssl_) return 0;
    EngineLock lock(*this);
    return tls_stream_detail::bytes_handed(ssl_.get());
  }

  // The bytes written that the peer's system has not acknowledged yet, the FIN counted as one; 0 with `ec`
  // set when the socket cannot tell. Linux keeps the count after a reset.
  std::uint64_t unacknowledged(boost::system::error_code& ec) {
    return tls_stream_detail::unacknowledged_bytes(socket_.native_handle(), ec);
  }

  // Whether `shutdown` ended the socket's sending side: its FIN takes one place in the count above.
  bool fin_sent() const { return fin_sent_; }

  // Whether the connection is over on this side (reset, or closed both ways): no acknowledgement comes any
  // more.
  bool connection_over() { return tls_stream_detail::connection_over(socket_.native_handle()); }

  // The failure (a reset) waiting on the socket, taken off it: a later read or write no longer meets it.
  boost::system::error_code take_error() {
    return tls_stream_detail::take_socket_error(socket_.native_handle());
  }

  // Lets other work queued on this thread run once; for loops that may go on long without waiting.
  boost::asio::awaitable<void> yield() {
    co_await boost::asio::post(socket_.get_executor(), boost::asio::use_awaitable);
  }

  // How many operations in a row may finish without a wait before a read yields the thread.
  static constexpr unsigned kBurst = 32;

 private:
  // Takes `step` (a handshake's or a close's) again after each wait the engine asks for, until it is done.
  boost::asio::awaitable<void> until_done(tls_stream_detail::Step (*step_of)(SSL*),
                                          boost::system::error_code& ec) {
    if (!ssl_) {
      set_no_engine(ec);
      co_return;
    }
    while (true) {
      const auto step = [&] {
        EngineLock lock(*this);
        return step_of(ssl_.get());
      }();
      if (step.want == tls_stream_detail::Want::nothing) {
        ec = step.error;
        co_return;
      }
      co_await wait(step.want, ec);
      if (ec) co_return;
    }
  }

  static void set_no_engine(boost::system::error_code& ec) {
    ec = boost::system::errc::make_error_code(boost::system::errc::not_enough_memory);
  }

  // A write that must wait usually waits for room, but a TLS engine mid-renegotiation may need to read.
  tls_stream_detail::Want want_after_write() {
    EngineLock lock(*this);
    return SSL_want_read(ssl_.get()) ? tls_stream_detail::Want::read : tls_stream_detail::Want::write;
  }

  boost::asio::awaitable<void> wait(tls_stream_detail::Want want, boost::system::error_code& ec) {
    co_await socket_.async_wait(want == tls_stream_detail::Want::read ? boost::asio::socket_base::wait_read
                                                                      : boost::asio::socket_base::wait_write,
                                boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  }

  // Held around every use of the TLS engine once writes are shared; free otherwise.
  class EngineLock {
   public:
    explicit EngineLock(BasicTlsStream& stream) : mutex_(stream.shared_ ? &stream.engine_mutex_ : nullptr) {
      if (mutex_ != nullptr) mutex_->lock();
    }
    ~EngineLock() {
      if (mutex_ != nullptr) mutex_->unlock();
    }
    EngineLock(const EngineLock&) = delete;
    EngineLock& operator=(const EngineLock&) = delete;

   private:
    std::mutex* mutex_;
  };

  Socket socket_;
  tls_stream_detail::SslPtr ssl_;
  unsigned reads_without_wait_ = 0;
  std::mutex engine_mutex_;
  bool shared_ = false;
  bool fin_sent_ = false;  // the socket's sending side is ended: its FIN takes one sequence number
};

using TlsStream = BasicTlsStream<boost::asio::ip::tcp::socket>;

}  // namespace hv::base
