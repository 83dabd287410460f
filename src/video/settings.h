#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace hv::video {

using namespace std::chrono_literals;

// Every port and time limit of the video channel; the defaults are the system's values. Tests pass port 0
// and short limits.
struct VideoServerSettings {
  std::string bind_host = "0.0.0.0";
  std::uint16_t port = 45873;
  std::size_t connection_limit = 8;  // connections served at once; see base::ConnectionPermits
  std::chrono::milliseconds accept_error_pause = 50ms;
  int bind_attempts = 10;
  std::chrono::milliseconds bind_retry_pause = 200ms;
  std::chrono::milliseconds tls_handshake_timeout = 12s;
  std::chrono::milliseconds read_timeout = 20s;  // each read: the handshake's, every header and payload
  std::chrono::milliseconds reply_write_timeout = 20s;
};

}  // namespace hv::video
