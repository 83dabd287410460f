#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <expected>
#include <memory>
#include <string>

#include "server/services.h"
#include "server/settings.h"

namespace hv::base {
class IoContextPool;
}

namespace hv::server {

// Builds the TLS configuration, binds the control port and starts the accept loop on the awaiting
// coroutine's executor, then answers the bound endpoint. A failure is logged and answered; the server then
// never listens. The accept loop runs until its executor stops; connections are served 32 at a time (a
// connection beyond that is closed at once, before TLS). Each accepted connection lives on the next
// context of `pool`, which must outlive the server.
boost::asio::awaitable<std::expected<boost::asio::ip::tcp::endpoint, std::string>> run_control_server(
    std::shared_ptr<const ControlLinkServices> services, ControlServerSettings settings,
    base::IoContextPool& pool);

}  // namespace hv::server
