#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace hv::base {
class ProvenSources;
}

namespace hv::server {

using namespace std::chrono_literals;

// Every port and time limit of the control link; the defaults are the system's values. Tests pass port 0
// and short limits.
struct ControlServerSettings {
  std::string bind_host = "0.0.0.0";
  std::uint16_t port = 45871;
  std::size_t connection_limit = 32;  // connections served at once; see base::ConnectionPermits
  std::chrono::milliseconds accept_error_pause = 50ms;
  int bind_attempts = 10;
  std::chrono::milliseconds bind_retry_pause = 200ms;
  // The addresses proved on any of the three ports, which the program shares between its servers; none:
  // this server keeps its own.
  std::shared_ptr<base::ProvenSources> proven;
  std::chrono::milliseconds tls_handshake_timeout = 10s;
  // A phone sends its first frame as soon as its handshake is done: one small write, which crosses a LAN in
  // milliseconds and a lossy Wi-Fi link within a few resends (about 3 s). A connection still silent after
  // that holds a slot for nothing.
  std::chrono::milliseconds first_frame_timeout = 5s;
  std::chrono::milliseconds pair_reply_timeout = 10s;
  std::chrono::milliseconds heartbeat_timeout = 50s;  // for each frame after pairing
  std::chrono::milliseconds frame_write_timeout = 10s;
  std::chrono::milliseconds usb_switch_delay = 500ms;
};

}  // namespace hv::server
