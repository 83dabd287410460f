#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <expected>
#include <memory>
#include <string>

#include "state/app_state.h"
#include "video/sessions.h"
#include "video/settings.h"

namespace hv::base {
class IoContextPool;
}

namespace hv::video {

// Builds the TLS configuration, binds the video port and starts the accept loop on the awaiting
// coroutine's executor, then answers the bound endpoint. A failure is logged and answered; the server then
// never listens. The accept loop runs until its executor stops; connections are served 8 at a time (a
// connection beyond that is closed at once, before TLS). Each accepted connection lives on the next
// context of `pool`; `pool` and `sessions` must outlive the server and its connections.
boost::asio::awaitable<std::expected<boost::asio::ip::tcp::endpoint, std::string>> run_video_server(
    state::AppState state, VideoSessions& sessions, VideoServerSettings settings, base::IoContextPool& pool);

}  // namespace hv::video
