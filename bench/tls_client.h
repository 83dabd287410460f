#pragma once

// The lean blocking OpenSSL client the benchmarks' phones are built on, like tls_baseline's client: TLS to
// 127.0.0.1 with Nagle off and no certificate check; a write or read goes on until all of it is done.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace hv::bench {

class TlsClient {
 public:
  // Ends the benchmark with `what` (it does not return).
  using Fail = void (*)(const char* what);

  TlsClient(std::uint16_t port, Fail fail) : fail_(fail) {
    static SSL_CTX* context = [] {
      SSL_CTX* c = SSL_CTX_new(TLS_client_method());
      SSL_CTX_set_read_ahead(c, 1);
      return c;
    }();
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) fail_("socket");
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fail_("connect");
    ssl_ = SSL_new(context);
    SSL_set_fd(ssl_, fd_);
    if (SSL_connect(ssl_) != 1) fail_("TLS handshake");
  }
  ~TlsClient() {
    SSL_shutdown(ssl_);
    SSL_free(ssl_);
    ::close(fd_);
  }
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;

  void write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const int n =
          SSL_write(ssl_, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30)));
      if (n <= 0) fail_("TLS write");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void read_exact(char* data, std::size_t size) {
    while (size > 0) {
      const int n = SSL_read(ssl_, data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
      if (n <= 0) fail_("TLS read");
      data += n;
      size -= static_cast<std::size_t>(n);
    }
  }

 protected:
  SSL* ssl() const { return ssl_; }

 private:
  Fail fail_;
  int fd_ = -1;
  SSL* ssl_ = nullptr;
};

}  // namespace hv::bench
