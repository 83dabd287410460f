#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/connection_permits.h"

namespace spdlog {
class logger;
}

namespace hv::base {

class IoContextPool;

// Where a server listens, how many connections it serves at once, and the record of proven addresses it
// shares with the other servers of the same phones (none: one of its own).
struct ListenerSettings {
  std::string bind_host;
  std::uint16_t port = 0;
  std::size_t connection_limit = 0;
  std::chrono::milliseconds accept_error_pause{0};
  int bind_attempts = 1;
  std::chrono::milliseconds bind_retry_pause{0};
  std::shared_ptr<ProvenSources> proven;
};

// The listener fields of a server's own settings (which name them alike).
template <class Settings>
ListenerSettings listener_settings(const Settings& settings) {
  return {settings.bind_host,
          settings.port,
          settings.connection_limit,
          settings.accept_error_pause,
          settings.bind_attempts,
          settings.bind_retry_pause,
          settings.proven};
}

// What a server's log says; each text is followed by the detail: the address and error, the address, the
// accept error, or the dropped peer. `logger` is asked on every line, so one registered later takes over.
struct ListenerTexts {
  std::shared_ptr<spdlog::logger> (*logger)();
  std::string_view bind_failed;    // then "<address>: <error>"
  std::string_view listening;      // then "<address>"
  std::string_view accept_error;   // then the error's message
  std::string_view limit_reached;  // then the peer
};

// Serves one connection: its socket (on a context of the pool), its peer and the slot it holds till it ends;
// it hands the slot the means to end it (TlsConnection::end_on_give_way) and proves it once it may stay.
using ConnectionStart = std::function<boost::asio::awaitable<void>(
    boost::asio::ip::tcp::socket, boost::asio::ip::tcp::endpoint, ConnectionPermits::Permit)>;

// Binds the listener and, once bound, accepts on the caller's executor for as long as that runs: each
// connection is started on the pool's next context with a slot of `connection_limit` ConnectionPermits on
// the record of proven addresses (perhaps a slot an unproven connection gives up), or closed at once when
// it gets none; after a failed accept
// it waits `accept_error_pause`. Returns the bound endpoint, or the bind error (logged).
boost::asio::awaitable<std::expected<boost::asio::ip::tcp::endpoint, std::string>> serve_tls_connections(
    ListenerSettings settings, ListenerTexts texts, IoContextPool& pool, ConnectionStart start);

}  // namespace hv::base
