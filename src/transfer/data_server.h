#pragma once

// The data channel's server: TLS on the data port, one file per connection, uploads and downloads.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "transfer/transfer_services.h"

namespace hv::base {
class IoContextPool;
class ProvenSources;
}  // namespace hv::base

namespace hv::transfer {

// Every port and time limit of the data channel; the defaults are the system's values. Tests pass port 0
// and short limits.
struct DataServerSettings {
  std::string bind_host = "0.0.0.0";
  std::uint16_t port = kDataPort;
  std::size_t connection_limit = 16;  // connections served at once; see base::ConnectionPermits
  std::chrono::milliseconds accept_error_pause = 50ms;
  int bind_attempts = 10;
  std::chrono::milliseconds bind_retry_pause = 200ms;
  // The addresses proved on any of the three ports, which the program shares between its servers; none:
  // this server keeps its own.
  std::shared_ptr<base::ProvenSources> proven;
  std::chrono::milliseconds tls_handshake_timeout = 15s;
  // The whole request, length and body, within this: a phone sends it as soon as its handshake is done,
  // one small write that crosses a LAN in milliseconds and a lossy Wi-Fi link within a few resends (about
  // 3 s). A connection still silent after that holds a slot for nothing.
  std::chrono::milliseconds first_frame_timeout = 5s;
  TransferLimits limits;  // frames, raw reads and writes (30 s each), progress reports (180 ms)
};

// Starts the clean-up of stale partial files on the blocking pool (not awaited), builds the TLS
// configuration, binds the data port and starts the accept loop on the awaiting coroutine's executor, then
// answers the bound endpoint. A failure is logged and answered; the server then never listens. Each
// connection lives on the next context of `pool`, which must outlive the server and the work its connections
// hand to `services.blocking` (it resumes them on their contexts); `services.limits` are replaced by those
// of `settings`.
boost::asio::awaitable<std::expected<boost::asio::ip::tcp::endpoint, std::string>> run_data_server(
    std::shared_ptr<const TransferServices> services, DataServerSettings settings, base::IoContextPool& pool);

}  // namespace hv::transfer
