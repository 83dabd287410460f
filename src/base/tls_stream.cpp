#include "base/tls_stream.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <cerrno>
#include <climits>
#include <cstdint>

namespace hv::base::tls_stream_detail {
namespace {

namespace asio = boost::asio;

// The engine's socket: send and recv on a non-blocking descriptor. send never raises SIGPIPE on a
// connection the peer has dropped; the failure comes back as an error instead. The errno of the last
// failure is kept, because OpenSSL reports a failed system call without it.
struct SocketLink {
  int fd = -1;
  int last_errno = 0;
  std::uint64_t handed = 0;  // bytes the socket has taken
};

SocketLink* link_of(BIO* bio) {
  return static_cast<SocketLink*>(BIO_get_data(bio));
}

int link_write(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  SocketLink* link = link_of(bio);
  ssize_t n;
  do {
    n = ::send(link->fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n >= 0) {
    link->handed += static_cast<std::uint64_t>(n);
    return static_cast<int>(n);
  }
  link->last_errno = errno;
  if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(bio);
  return -1;
}

int link_read(BIO* bio, char* data, int size) {
  BIO_clear_retry_flags(bio);
  SocketLink* link = link_of(bio);
  ssize_t n;
  do {
    n = ::recv(link->fd, data, static_cast<std::size_t>(size), 0);
  } while (n < 0 && errno == EINTR);
  if (n >= 0) return static_cast<int>(n);  // 0: the peer closed its side
  link->last_errno = errno;
  if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(bio);
  return -1;
}

long link_ctrl(BIO*, int command, long, void*) {
  // Writes go straight to the socket, so there is never anything to flush.
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int link_destroy(BIO* bio) {
  delete link_of(bio);
  BIO_set_data(bio, nullptr);
  return 1;
}

const BIO_METHOD* link_method() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "hv socket");
    if (m == nullptr) return m;
    BIO_meth_set_write(m, link_write);
    BIO_meth_set_read(m, link_read);
    BIO_meth_set_ctrl(m, link_ctrl);
    BIO_meth_set_destroy(m, link_destroy);
    return m;
  }();
  return method;
}

int& last_errno_of(SSL* ssl) {
  return link_of(SSL_get_rbio(ssl))->last_errno;
}

// Turns the result of one SSL_* call into a step; the thread's error queue is left empty.
Step finish(SSL* ssl, int result, std::size_t bytes) {
  if (result == 1) return Step{bytes, Want::nothing, {}};
  Step step;
  switch (SSL_get_error(ssl, result)) {
    case SSL_ERROR_WANT_READ:
      step.want = Want::read;
      break;
    case SSL_ERROR_WANT_WRITE:
      step.want = Want::write;
      break;
    case SSL_ERROR_ZERO_RETURN:
      step.error = asio::error::eof;
      break;
    case SSL_ERROR_SYSCALL:
      if (const int e = last_errno_of(ssl); e != 0) {
        step.error = boost::system::error_code(e, asio::error::get_system_category());
      } else {
        step.error = asio::ssl::error::stream_truncated;
      }
      break;
    default: {
      const unsigned long code = ERR_peek_error();
      if (ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        step.error = asio::ssl::error::stream_truncated;
      } else if (code != 0) {
        step.error = boost::system::error_code(static_cast<int>(code), asio::error::get_ssl_category());
      } else {
        step.error = asio::ssl::error::unspecified_system_error;
      }
      break;
    }
  }
  ERR_clear_error();
  return step;
}

// Every attempt starts from an empty error queue and no remembered errno, so SSL_get_error judges it alone.
void start(SSL* ssl) {
  ERR_clear_error();
  last_errno_of(ssl) = 0;
}

}  // namespace

SslPtr new_server_ssl(SSL_CTX* context, int fd) {
  const BIO_METHOD* method = link_method();
  if (method == nullptr) return nullptr;
  SslPtr ssl(SSL_new(context));
  BIO* bio = BIO_new(method);
  if (!ssl || bio == nullptr) {
    BIO_free(bio);
    ERR_clear_error();
    return nullptr;
  }
  BIO_set_data(bio, new SocketLink{fd, 0});
  BIO_set_init(bio, 1);
  SSL_set_bio(ssl.get(), bio, bio);  // one BIO for both directions, owned by the engine
  SSL_set_accept_state(ssl.get());
  // A record and what follows it come in one recv instead of a header read and a body read.
  SSL_set_read_ahead(ssl.get(), 1);
  // A write that must wait is retried from a buffer that may have moved (a coroutine's frame string).
  SSL_set_mode(ssl.get(), SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  return ssl;
}

Step handshake_step(SSL* ssl) {
  start(ssl);
  return finish(ssl, SSL_do_handshake(ssl), 0);
}

Step read_step(SSL* ssl, void* data, std::size_t size) {
  start(ssl);
  std::size_t n = 0;
  const int result = SSL_read_ex(ssl, data, size, &n);
  return finish(ssl, result, n);
}

Step write_step(SSL* ssl, const void* data, std::size_t size) {
  start(ssl);
  std::size_t n = 0;
  const int result = SSL_write_ex(ssl, data, size, &n);
  return finish(ssl, result, n);
}

Step shutdown_step(SSL* ssl) {
  start(ssl);
  const int result = SSL_shutdown(ssl);
  // 0: ours is sent and the peer's has not come yet, which the reads will meet.
  if (result >= 0) {
    ERR_clear_error();
    return {};
  }
  return finish(ssl, result, 0);
}

std::uint64_t bytes_handed(SSL* ssl) {
  return link_of(SSL_get_wbio(ssl))->handed;
}

std::size_t unacknowledged_bytes(int fd, boost::system::error_code& ec) {
  ec.clear();
  int queued = 0;
  if (::ioctl(fd, SIOCOUTQ, &queued) != 0) {
    ec = boost::system::error_code(errno, asio::error::get_system_category());
    return 0;
  }
  return static_cast<std::size_t>(queued);
}

bool connection_over(int fd) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return true;
  return info.tcpi_state == TCP_CLOSE;
}

boost::system::error_code take_socket_error(int fd) {
  int pending = 0;
  socklen_t length = sizeof pending;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) pending = errno;
  if (pending == 0) return {};
  return boost::system::error_code(pending, asio::error::get_system_category());
}

}  // namespace hv::base::tls_stream_detail
