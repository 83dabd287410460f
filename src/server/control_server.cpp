#include "server/control_server.h"

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>

#include "base/clock.h"
#include "base/connection_permits.h"
#include "base/io_context_pool.h"
#include "base/peer_text.h"
#include "base/tls_connection.h"
#include "base/tls_server_config.h"
#include "base/tls_server_loop.h"
#include "base/uuid.h"
#include "protocol/frame.h"
#include "server/dispatch.h"
#include "server/frame_reader.h"
#include "server/logger.h"
#include "server/pairing.h"
#include "state/outbox_wait.h"
#include "state/phone_removal.h"
#include "state/phones.h"
#include "state/routing.h"
#include "state/settings.h"

namespace hv::server {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// The part of one connection that its task, its writer and its watchdog share. All three run on the
// connection's own single-threaded context, so none of this needs a lock.
struct Connection : base::TlsConnection {
  Connection(tcp::socket socket, asio::ssl::context& tls, const ControlServerSettings& settings)
      : base::TlsConnection(std::move(socket), tls, settings.frame_write_timeout), settings(settings) {}

  const ControlServerSettings& settings;
  bool writer_done = false;
  // The writer waits for its queue to fill (as opposed to writing, or waiting for room in the socket).
  bool writer_idle = false;
  // The phone's queue, which the writer drains; set once the phone is registered. Closing it ends the
  // writer without a cancellation slot on every write (which would cost on every frame).
  std::optional<state::OutboxReceiver> outbox;
  bool closed = false;
};

bool is_loopback(const asio::ip::address& address) {
  if (address.is_v4()) return address.to_v4().to_bytes()[0] == 127;
  return address.to_v6() == asio::ip::address_v6::loopback();
}

std::string choose_transport(const std::optional<std::string>& requested, const asio::ip::address& peer) {
  if (requested == "wifi") return "wifi";
  if (requested == "usb") return "usb";
  return is_loopback(peer) ? "usb" : "wifi";
}

// Writes one message within the pair-reply limit.
asio::awaitable<std::expected<void, std::string>> write_reply(Connection& c,
                                                              const protocol::WireMessage& message) {
  std::string frame;
  if (auto encoded = protocol::encode_prefixed_frame(message, frame); !encoded)
    co_return std::unexpected(std::move(encoded.error()));
  c.deadlines.arm_write(c.settings.pair_reply_timeout);
  boost::system::error_code ec;
  co_await c.stream.write(asio::buffer(frame), ec);
  c.deadlines.disarm_write();
  if (c.deadlines.write_expired())
    co_return std::unexpected(std::string("Timed out writing the pair response"));
  if (ec) co_return std::unexpected(ec.message());
  co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<void, std::string>> refuse(Connection& c, const ControlLinkServices& services,
                                                         std::string reason) {
  protocol::PairResponse response;
  {
    auto inner = services.state.inner->read();
    response.server_name = inner->device_name;
    response.server_device_id = inner->device_id;
  }
  response.reason = std::move(reason);
  (void)co_await write_reply(c, response);
  co_return std::expected<void, std::string>{};
}

// The writer: drains the queue, one length-prefixed write per frame, each under its own limit. Ends when
// the queue has ended (the phone's entry went), a write fails or is too slow, or it is cancelled.
//
// A frame the socket takes at once is written without suspending, and the limit is armed only for a write
// that has to wait for room: one that never waits cannot be late.
asio::awaitable<void> control_writer_task(std::shared_ptr<Connection> c) {
  state::OutboxReceiver& outbox = *c->outbox;
  // Frames written since the writer last let the thread go; a queue that never empties must not keep the
  // other connections of this thread waiting.
  unsigned unbroken = 0;
  try {
    while (true) {
      // Frames already queued are taken without suspending; the wait is only for an empty queue.
      auto frame = outbox.try_receive();
      if (!frame) {
        unbroken = 0;
        c->writer_idle = true;
        frame = co_await state::receive_next(outbox);
        c->writer_idle = false;
      }
      if (!frame) break;
      const auto bytes = asio::buffer(frame->bytes());
      boost::system::error_code ec;
      if (!c->stream.try_write(bytes, ec)) {
        unbroken = 0;
        c->deadlines.arm_write(c->settings.frame_write_timeout);
        co_await c->stream.write(bytes, ec);
        c->deadlines.disarm_write();
      }
      if (ec || c->deadlines.write_expired()) break;
      if (++unbroken == base::TlsStream::kBurst) {
        unbroken = 0;
        co_await c->stream.yield();
      }
    }
  } catch (const std::exception&) {
    // The wait was cancelled; the queue has ended all the same.
  }
  outbox.close();  // later sends fail at once
  c->writer_done = true;
  if (!c->closed) c->cancel_io();  // wakes the read loop, which then ends the connection
}

asio::awaitable<void> signal_usb_switch(state::OutboxSender outbox, std::chrono::milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  boost::system::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  outbox.try_send(protocol::TransportSwitch{"usb", "127.0.0.1", 45871});
}

// Removes what the connection left in the state, in the order the rest of the program expects.
void clean_up_registration(const ControlLinkServices& services, const std::string& device_id,
                           const std::string& connection_id) {
  const bool release = state::remove_phone_connection(services.state, device_id, connection_id);
  state::finish_phone_removal(services.state, *services.input_sharing, release);
}

asio::awaitable<std::expected<void, std::string>> serve_registered(std::shared_ptr<Connection> c,
                                                                   FrameReader& reader,
                                                                   const ControlLinkServices& services,
                                                                   const protocol::PairRequest& request,
                                                                   const tcp::endpoint& peer) {
  const auto& settings = c->settings;
  const std::string connection_id = base::new_uuid_v4();
  const std::string transport = choose_transport(request.transport, peer.address());
  logger()->info("Device paired/connected: {} ({}, transport={}, session={})",
                 base::log_text(request.device_name), base::peer_text(peer), transport,
                 connection_id.substr(0, 8));

  auto [sender, receiver] = state::make_outbox();
  records::ConnectedDevice device;
  device.device_id = request.device_id;
  device.device_name = request.device_name;
  device.platform = request.platform;
  device.remote_addr = peer.address().to_string();
  device.transport = transport;
  device.connected_at = base::now_millis();
  const bool bridge_active = state::connect_phone(
      services.state, request.device_id, state::DeviceEntry{connection_id, std::move(device), sender});
  state::sync_input_routing(services.state, *services.input_sharing);
  state::refresh_tray_tooltip(services.state);
  state::emit_state_updated(services.state);

  std::vector<records::CustomMacro> macros = state::custom_macros(services.state);
  sender.try_send(protocol::MacroDeckSync{std::move(macros)});
  const auto executor = co_await asio::this_coro::executor;
  if (transport == "wifi" && bridge_active) {
    asio::co_spawn(executor, signal_usb_switch(sender, settings.usb_switch_delay), asio::detached);
  }
  // The entry keeps the only lasting sending handle: removing it ends this connection.
  sender = state::OutboxSender();

  c->outbox.emplace(std::move(receiver));
  // A latency-bound sender (input sharing) writes its frame itself while the writer is idle, a send and no
  // hop to this thread; anything else, or a socket that will not take the frame now, goes through the writer.
  // The queue drops the write-through when it closes, which is always before the socket does.
  c->stream.share_writes();
  c->outbox->set_write_through([stream = &c->stream](const state::OutboxFrame& frame) {
    boost::system::error_code ec;
    return stream->try_write(asio::buffer(frame.bytes()), ec) && !ec;
  });
  asio::co_spawn(executor, control_writer_task(c), asio::detached);
  // The phone's typing, macros and clipboard writes, in the order they arrive; what is queued still runs
  // after the connection ends.
  const auto in_order =
      SerialQueue::create(*services.blocking, fmt::format("session {}", connection_id.substr(0, 8)));

  std::expected<void, std::string> result;
  while (true) {
    if (c->writer_done) break;
    auto frame = co_await reader.next_within(c->stream, c->deadlines, settings.heartbeat_timeout);
    if (c->writer_done) break;
    if (c->deadlines.read_expired()) {
      result = std::unexpected(
          fmt::format("Control channel heartbeat timeout ({}s)",
                      std::chrono::duration_cast<std::chrono::seconds>(settings.heartbeat_timeout).count()));
      break;
    }
    if (!frame) {
      result = std::unexpected(protocol::log_form(frame.error()));
      break;
    }
    co_await dispatch_phone_message(services, request.device_id, *in_order, std::move(*frame));
    // An answer the message queued for this phone (a pong, a listing) goes out before the next read,
    // which often finds nothing and starts a wait: the reply leaves a few system calls sooner.
    if (c->writer_idle && c->outbox->holds_message()) co_await c->stream.yield();
  }

  c->outbox->close();  // ends the writer, waiting or not
  c->cancel_io();
  clean_up_registration(services, request.device_id, connection_id);
  co_return result;
}

asio::awaitable<std::expected<void, std::string>> handle_control_connection(
    std::shared_ptr<Connection> c, const ControlLinkServices& services, const tcp::endpoint& peer,
    base::ConnectionPermits::Permit& permit) {
  const auto& settings = c->settings;
  boost::system::error_code ec;
  c->stream.socket().set_option(tcp::no_delay(true), ec);

  if (!co_await c->handshake(settings.tls_handshake_timeout, ec))
    co_return std::unexpected(std::string("TLS handshake timed out"));
  if (ec) co_return std::unexpected(ec.message());
  permit.handshake_done();

  // One reader serves the whole connection: it may already hold what the phone sent after its request.
  FrameReader reader(kFirstFrameMaxBytes);
  auto first = co_await reader.next_within(c->stream, c->deadlines, settings.first_frame_timeout);
  if (c->deadlines.read_expired())
    co_return std::unexpected(std::string("Timed out waiting for the first frame"));
  if (!first) co_return std::unexpected(protocol::log_form(first.error()));
  permit.first_message_read();

  auto* pair_request = std::get_if<protocol::PairRequest>(&*first);
  if (pair_request == nullptr)
    co_return co_await refuse(*c, services, "Expected pair_request as first frame");
  const auto request = shorten_pair_request(std::move(*pair_request));
  if (request.device_id.empty()) co_return co_await refuse(*c, services, "Thiếu deviceId hợp lệ");

  const auto outcome = co_await decide_pairing(services, request, peer.address().to_string());
  if (outcome.accepted && !permit.prove(outcome.auth_token.value_or("")))
    co_return std::unexpected(std::string(base::kGaveWay));
  auto written = co_await write_reply(*c, pair_response_of(outcome));
  if (!written) co_return written;
  if (!outcome.accepted) co_return std::expected<void, std::string>{};
  reader.set_max_bytes(protocol::kMaxFrameBytes);
  co_return co_await serve_registered(c, reader, services, request, peer);
}

asio::awaitable<void> control_connection_task(tcp::socket socket, tcp::endpoint peer,
                                              base::ConnectionPermits::Permit permit,
                                              std::shared_ptr<const base::TlsServerConfig> tls,
                                              std::shared_ptr<const ControlLinkServices> services,
                                              std::shared_ptr<const ControlServerSettings> settings) {
  auto c = std::make_shared<Connection>(std::move(socket), tls->context(), *settings);
  c->start_watchdog(c);
  base::TlsConnection::end_on_give_way(permit, c);
  std::expected<void, std::string> result;
  try {
    result = co_await handle_control_connection(c, *services, peer, permit);
  } catch (const std::exception& e) {
    result = std::unexpected(std::string(e.what()));
  }
  if (!result && c->gave_way) result = std::unexpected(std::string(base::kGaveWay));
  // One that gave way after the first of a run is counted in the port's summary instead.
  if (!result && !permit.summed_up())
    logger()->warn("Client {} disconnected: {}", base::peer_text(peer), base::log_text(result.error()));
  // No other thread writes to the socket once the queue is closed.
  if (c->outbox) c->outbox->close();
  c->closed = true;
  c->close(permit);
}

}  // namespace

asio::awaitable<std::expected<tcp::endpoint, std::string>> run_control_server(
    std::shared_ptr<const ControlLinkServices> services, ControlServerSettings settings,
    base::IoContextPool& pool) {
  // The configuration the identity's check at load built, when there was one: the same build.
  std::expected<std::shared_ptr<const base::TlsServerConfig>, std::string> tls =
      services->state.tls->checked_config;
  if (!*tls) tls = base::build_tls_server_config(*services->state.tls);
  if (!tls) {
    logger()->error("Failed to build TLS server config: {}", tls.error());
    co_return std::unexpected(tls.error());
  }
  auto shared = std::make_shared<const ControlServerSettings>(std::move(settings));
  const base::ListenerTexts texts{&logger, "Failed to bind TLS control server on ",
                                  "TLS control server listening on ",
                                  "Accept error: ", "Control server connection limit reached; dropping "};
  // Named arguments: g++ 12 destroys a temporary argument of an awaited call twice.
  const base::ListenerSettings listener = base::listener_settings(*shared);
  base::ConnectionStart start = [tls = std::move(*tls), services = std::move(services), shared](
                                    tcp::socket socket, tcp::endpoint peer,
                                    base::ConnectionPermits::Permit permit) {
    return control_connection_task(std::move(socket), peer, std::move(permit), tls, services, shared);
  };
  co_return co_await base::serve_tls_connections(listener, texts, pool, std::move(start));
}

}  // namespace hv::server
