#pragma once

// The benchmarks' lean phone: a blocking OpenSSL client built like tls_baseline's (one write per frame,
// frames read out of a large buffer), so the phone side is not what is measured; and small helpers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/frame.h"
#include "protocol/wire_message.h"

namespace hv::bench {

using Clock = std::chrono::steady_clock;

[[noreturn]] inline void die(const char* what) {
  std::fprintf(stderr, "bench: %s\n", what);
  ERR_print_errors_fp(stderr);
  std::abort();
}

inline double micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// A whole frame (prefix and body) of `message`, encoded once and sent many times.
inline std::string frame_of(const hv::protocol::WireMessage& message) {
  auto body = hv::protocol::encode_frame(message);
  if (!body) die("encode");
  const auto prefix = hv::protocol::encode_length_prefix(static_cast<std::uint32_t>(body->size()));
  return std::string(reinterpret_cast<const char*>(prefix.data()), prefix.size()) + *body;
}

// One side of a TLS connection on a blocking socket: whole-buffer writes and frames read out of a
// buffer that SSL_read fills as far as it can.
class TlsPeer {
 public:
  // `buffer` bounds the frames it can read.
  TlsPeer(int fd, SSL* ssl, std::size_t buffer = 256 * 1024) : fd_(fd), ssl_(ssl), buffer_(buffer) {}
  TlsPeer(TlsPeer&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)),
        ssl_(std::exchange(other.ssl_, nullptr)),
        buffer_(std::move(other.buffer_)),
        begin_(other.begin_),
        end_(other.end_) {}
  TlsPeer& operator=(TlsPeer&&) = delete;
  ~TlsPeer() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (fd_ >= 0) ::close(fd_);
  }

  void write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const int n = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
      if (n <= 0) die("TLS write");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // The body of the next frame; valid until the next call. Empty when the peer has closed.
  std::string_view next_body() {
    while (true) {
      const std::size_t have = end_ - begin_;
      if (have >= 4) {
        std::array<unsigned char, 4> prefix;
        std::memcpy(prefix.data(), buffer_.data() + begin_, 4);
        const std::uint32_t length = hv::protocol::decode_length_prefix(prefix);
        if (length > buffer_.size() - 4) die("frame too large for the bench");
        if (have >= 4 + length) {
          std::string_view body(buffer_.data() + begin_ + 4, length);
          begin_ += 4 + length;
          return body;
        }
      }
      if (begin_ > 0 && buffer_.size() - end_ < 16 * 1024) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
      }
      const int n = SSL_read(ssl_, buffer_.data() + end_, static_cast<int>(buffer_.size() - end_));
      if (n <= 0) return {};
      end_ += static_cast<std::size_t>(n);
    }
  }

  hv::protocol::WireMessage next_message() {
    const auto body = next_body();
    if (body.empty()) die("connection closed");
    auto message = hv::protocol::read_wire_message(body);
    if (!message) die("unreadable frame");
    return std::move(*message);
  }

 private:
  int fd_;
  SSL* ssl_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

inline void set_no_delay(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

inline SSL_CTX* client_context() {
  static SSL_CTX* ctx = [] {
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_read_ahead(c, 1);
    return c;
  }();
  return ctx;
}

inline TlsPeer connect_phone(std::uint16_t port, std::size_t buffer = 256 * 1024) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) die("socket");
  set_no_delay(fd);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("connect");
  SSL* ssl = SSL_new(client_context());
  SSL_set_fd(ssl, fd);
  if (SSL_connect(ssl) != 1) die("TLS handshake");
  return TlsPeer(fd, ssl, buffer);
}

inline hv::protocol::PairRequest pin_request(std::string device_id) {
  hv::protocol::PairRequest request;
  request.device_id = std::move(device_id);
  request.device_name = "Pixel";
  request.platform = "android";
  request.pin = "123456";
  return request;
}

// A phone paired with `request`, past the program's first messages to it.
inline TlsPeer pair(std::uint16_t port, const hv::protocol::PairRequest& request,
                    std::size_t buffer = 256 * 1024) {
  TlsPeer phone = connect_phone(port, buffer);
  phone.write_all(frame_of(request));
  auto reply = phone.next_message();
  auto* response = std::get_if<hv::protocol::PairResponse>(&reply);
  if (response == nullptr || !response->accepted) die("pairing refused");
  while (!std::holds_alternative<hv::protocol::MacroDeckSync>(phone.next_message())) {
  }
  return phone;
}

inline TlsPeer pair(std::uint16_t port, const std::string& id) {
  return pair(port, pin_request(id));
}

}  // namespace hv::bench
