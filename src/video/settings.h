#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace hv::base {
class ProvenSources;
}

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
  // The addresses proved on any of the three ports, which the program shares between its servers; none:
  // this server keeps its own.
  std::shared_ptr<base::ProvenSources> proven;
  std::chrono::milliseconds tls_handshake_timeout = 12s;
  // The whole handshake frame, length and body, within this: a phone sends it as soon as its TLS handshake
  // is done, one small write that crosses a LAN in milliseconds and a lossy Wi-Fi link within a few resends
  // (about 3 s). A connection still silent after that holds a slot for nothing.
  std::chrono::milliseconds first_frame_timeout = 5s;
  std::chrono::milliseconds read_timeout = 20s;  // each later read: every header and payload
  std::chrono::milliseconds reply_write_timeout = 20s;
};

}  // namespace hv::video
