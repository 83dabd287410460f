#include "video/video_server.h"

#include <fmt/format.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <span>

#include "base/connection_permits.h"
#include "base/constant_time.h"
#include "base/io_context_pool.h"
#include "base/peer_text.h"
#include "base/tls_connection.h"
#include "base/tls_server_config.h"
#include "base/tls_server_loop.h"
#include "json/value.h"
#include "protocol/frame.h"
#include "protocol/frame_by_parts.h"
#include "protocol/frame_io.h"
#include "protocol/handshake.h"
#include "video/logger.h"
#include "video/packet_loop.h"
#include "video/session.h"

namespace hv::video {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// The handshake is a small JSON object; a longer one is refused on its length, before its body is read.
constexpr std::uint32_t kMaxHandshakeBytes = 65'536;

constexpr std::string_view kUnauthorizedReason = "Unauthorized video token";
constexpr std::string_view kHandshakeTimedOut = "Timed out reading the video handshake";

// One connection's stream, time limits and stop flag. Its task, its watchdog and its stop all run on the
// connection's own single-threaded context, so none of this needs a lock.
struct Connection : base::TlsConnection {
  Connection(tcp::socket socket, asio::ssl::context& tls, const VideoServerSettings& settings)
      : base::TlsConnection(std::move(socket), tls, settings.reply_write_timeout), settings(settings) {}

  // What the packet loop asks of it.
  void arm_read() { deadlines.arm_read(settings.read_timeout); }
  void disarm_read() { deadlines.disarm_read(); }
  bool read_expired() const { return deadlines.read_expired(); }
  bool stopped() const { return stop_came; }

  const VideoServerSettings& settings;
  bool stop_came = false;
  bool closed = false;
};

// The stop signal of the session on `c`: from any thread, a post to the connection's context that marks it
// stopped and cancels its socket's wait (the stream itself is touched only on its own thread).
StopSender stop_sender_for(const std::shared_ptr<Connection>& c) {
  return StopSender([weak = std::weak_ptr<Connection>(c)] {
    // A connection that has gone needs no stop (and its context may be gone with it).
    auto alive = weak.lock();
    if (!alive) return;
    auto executor = alive->stream.get_executor();
    asio::post(executor, [c = std::move(alive)] {
      if (c->closed) return;
      c->stop_came = true;
      c->cancel_io();
    });
  });
}

// One frame of `bytes` in one write.
asio::awaitable<std::expected<void, std::string>> write_video_frame(Connection& c, std::string_view bytes) {
  const std::string frame = protocol::prefixed_frame(bytes);
  boost::system::error_code ec;
  co_await c.stream.write(asio::buffer(frame), ec);
  if (c.deadlines.write_expired())
    co_return std::unexpected(std::string("Timed out writing the video reply"));
  if (ec) co_return std::unexpected(ec.message());
  co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<void, std::string>> write_video_reply(
    Connection& c, const protocol::VideoHandshakeReply& reply) {
  const std::string body = protocol::write_video_handshake_reply_json(reply);
  c.deadlines.arm_write(c.settings.reply_write_timeout);
  auto written = co_await write_video_frame(c, body);
  c.deadlines.disarm_write();
  co_return written;
}

std::string invalid_header_size_text(std::uint32_t length) {
  return fmt::format("Invalid video header size: {}", length);
}

// The handshake's frame and nothing past it (packets follow), all of it within the first frame's limit.
asio::awaitable<std::expected<protocol::VideoHandshake, std::string>> read_handshake(Connection& c) {
  using Clock = std::chrono::steady_clock;
  // Named: g++ 12 destroys a temporary argument of an awaited call twice.
  auto read_part =
      [&c](std::span<char> room,
           Clock::time_point deadline) -> asio::awaitable<std::expected<std::size_t, std::string>> {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) co_return std::unexpected(std::string(kHandshakeTimedOut));
    boost::system::error_code ec;
    bool in_time = false;
    const std::size_t n = co_await c.read_some(asio::buffer(room.data(), room.size()), left, ec, in_time);
    if (!in_time) co_return std::unexpected(std::string(kHandshakeTimedOut));
    if (!ec && n == 0) ec = asio::error::eof;
    if (ec) co_return std::unexpected(protocol::read_error_text(ec));
    co_return n;
  };
  const protocol::FramePartLimits limits{kMaxHandshakeBytes, c.settings.first_frame_timeout, std::nullopt};
  auto body = co_await protocol::read_frame_by_parts(std::move(read_part), limits, &invalid_header_size_text);
  if (!body) co_return std::unexpected(std::move(body.error()));
  auto parsed = json::parse(*body);
  if (!parsed) co_return std::unexpected(parsed.error().text());
  auto handshake = protocol::video_handshake_from_value(std::move(*parsed));
  if (!handshake) co_return std::unexpected(protocol::log_form(handshake.error()));
  co_return std::move(*handshake);
}

asio::awaitable<std::expected<void, std::string>> handle_video_connection(
    std::shared_ptr<Connection> c, const state::AppState& state, VideoSessions& sessions,
    base::ConnectionPermits::Permit& permit) {
  boost::system::error_code ec;
  c->stream.socket().set_option(tcp::no_delay(true), ec);

  if (!co_await c->handshake(c->settings.tls_handshake_timeout, ec))
    co_return std::unexpected(std::string("TLS handshake timed out"));
  if (ec) co_return std::unexpected(ec.message());
  permit.handshake_done();

  auto handshake = co_await read_handshake(*c);
  if (!handshake) co_return std::unexpected(std::move(handshake.error()));
  permit.first_message_read();

  const bool trusted = base::token_is_trusted(state.inner->read()->trusted_tokens, handshake->auth_token);
  if (trusted && !permit.prove(*handshake->auth_token))
    co_return std::unexpected(std::string(base::kGaveWay));
  // A named reply: g++ 12 destroys a temporary argument of an awaited call twice.
  const protocol::VideoHandshakeReply reply =
      trusted ? protocol::VideoHandshakeReply{true, std::nullopt}
              : protocol::VideoHandshakeReply{false, std::string(kUnauthorizedReason)};
  auto written = co_await write_video_reply(*c, reply);
  if (!written || !trusted) co_return written;

  VideoSession session(state, sessions, *handshake);
  session.start(stop_sender_for(c));
  std::expected<void, std::string> result;
  try {
    result = co_await run_packet_loop(c->stream, *c, session);
  } catch (const std::exception& e) {  // the session still ends as a failed one
    result = std::unexpected(std::string(e.what()));
  }
  session.end(result);
  co_return result;
}

asio::awaitable<void> video_connection_task(tcp::socket socket, tcp::endpoint peer,
                                            base::ConnectionPermits::Permit permit,
                                            std::shared_ptr<const base::TlsServerConfig> tls,
                                            state::AppState state, VideoSessions& sessions,
                                            std::shared_ptr<const VideoServerSettings> settings) {
  auto c = std::make_shared<Connection>(std::move(socket), tls->context(), *settings);
  c->start_watchdog(c);
  base::TlsConnection::end_on_give_way(permit, c);
  std::expected<void, std::string> result;
  try {
    result = co_await handle_video_connection(c, state, sessions, permit);
  } catch (const std::exception& e) {
    result = std::unexpected(std::string(e.what()));
  }
  if (!result && c->gave_way) result = std::unexpected(std::string(base::kGaveWay));
  // One that gave way after the first of a run is counted in the port's summary instead.
  if (!result && !permit.summed_up())
    logger()->warn("Video stream {} ended: {}", base::peer_text(peer), base::log_text(result.error()));
  c->closed = true;
  c->close(permit);
}

}  // namespace

asio::awaitable<std::expected<tcp::endpoint, std::string>> run_video_server(state::AppState state,
                                                                            VideoSessions& sessions,
                                                                            VideoServerSettings settings,
                                                                            base::IoContextPool& pool) {
  auto tls = base::build_tls_server_config(*state.tls);
  if (!tls) {
    logger()->error("Failed to build TLS config for video server: {}", tls.error());
    co_return std::unexpected(tls.error());
  }
  auto shared = std::make_shared<const VideoServerSettings>(std::move(settings));
  const base::ListenerTexts texts{
      &logger, "Failed to bind TLS video server on ", "TLS H.264 high-FPS video server listening on ",
      "Video server accept error: ", "Video server connection limit reached; dropping "};
  // Named arguments: g++ 12 destroys a temporary argument of an awaited call twice.
  const base::ListenerSettings listener = base::listener_settings(*shared);
  base::ConnectionStart start = [tls = std::move(*tls), state = std::move(state), &sessions, shared](
                                    tcp::socket socket, tcp::endpoint peer,
                                    base::ConnectionPermits::Permit permit) {
    return video_connection_task(std::move(socket), peer, std::move(permit), tls, state, sessions, shared);
  };
  co_return co_await base::serve_tls_connections(listener, texts, pool, std::move(start));
}

}  // namespace hv::video
