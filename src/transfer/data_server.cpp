#include "transfer/data_server.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <map>
#include <utility>

#include "base/blocking.h"
#include "base/connection_permits.h"
#include "base/constant_time.h"
#include "base/io_context_pool.h"
#include "base/path_text.h"
#include "base/peer_text.h"
#include "base/tls_connection.h"
#include "base/tls_server_config.h"
#include "base/tls_server_loop.h"
#include "json/value.h"
#include "state/transfers.h"
#include "transfer/download.h"
#include "transfer/logger.h"
#include "transfer/partial_file.h"
#include "transfer/upload.h"
#include "transfer/upload_copy.h"

namespace hv::transfer {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// A data connection over the direct TLS stream, its time limits kept by the connection's watchdog.
class TlsDataConnection final : public DataConnection {
 public:
  TlsDataConnection(tcp::socket socket, asio::ssl::context& tls, Duration write_limit)
      : link_(std::move(socket), tls, write_limit) {}

  // Runs until close(); holds the connection until then.
  static void start_watchdog(const std::shared_ptr<TlsDataConnection>& c) { c->link_.start_watchdog(c); }
  // Ends the connection when `permit` gives way to a newer one.
  static void end_on_give_way(base::ConnectionPermits::Permit& permit,
                              const std::shared_ptr<TlsDataConnection>& c) {
    base::TlsConnection::end_on_give_way(permit, std::shared_ptr<base::TlsConnection>(c, &c->link_));
  }

  asio::any_io_executor executor() override { return link_.stream.get_executor(); }

  asio::awaitable<std::expected<void, std::string>> handshake(Duration limit) {
    boost::system::error_code ec;
    const bool in_time = co_await link_.handshake(limit, ec);
    co_return outcome(!in_time, ec);
  }

  asio::awaitable<std::expected<std::size_t, std::string>> read_some(std::span<std::byte> into,
                                                                     Duration limit) override {
    boost::system::error_code ec = std::exchange(held_error_, {});
    bool in_time = true;
    std::size_t n = 0;
    if (!ec) n = co_await link_.read_some(asio::buffer(into.data(), into.size()), limit, ec, in_time);
    // A TLS read gives one record (16 KiB at most); what else has already arrived comes along in the same
    // call. A failure met on the way is held for the next call, so these bytes are given first.
    while (!ec && in_time && n > 0 && n < into.size()) {
      boost::system::error_code later;
      const std::size_t more = link_.stream.try_read(asio::buffer(into.data() + n, into.size() - n), later);
      n += more;
      if (later) {
        held_error_ = later;
        break;
      }
      if (more == 0) break;
      // As the stream's own reads do: a peer that keeps the socket full must not keep the other work of
      // this thread from running.
      if (++records_without_yield_ == base::TlsStream::kBurst) {
        records_without_yield_ = 0;
        co_await link_.stream.yield();
      }
    }
    if (in_time && (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated)) co_return 0;
    if (auto done = outcome(!in_time, ec); !done) co_return std::unexpected(std::move(done.error()));
    co_return n;
  }

  asio::awaitable<std::expected<void, std::string>> write_all(std::span<const std::byte> bytes,
                                                              Duration limit) override {
    boost::system::error_code ec;
    // A write the socket takes at once cannot be late.
    if (link_.stream.try_write(asio::buffer(bytes.data(), bytes.size()), ec)) co_return outcome(false, ec);
    link_.deadlines.arm_write(limit);
    co_await link_.stream.write(asio::buffer(bytes.data(), bytes.size()), ec);
    link_.deadlines.disarm_write();
    co_return outcome(link_.deadlines.write_expired(), ec);
  }

  asio::awaitable<PhoneEnding> finish(Duration limit) override {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Everything handed to the socket so far is the file and its closing reply: the phone's system must
    // acknowledge all of it. Our close notification behind it may well stay unread, and so unacknowledged.
    const std::uint64_t mark = link_.stream.bytes_handed();
    // Only facts are gathered here; download_ending.h judges them and says which to gather next.
    EndingFacts facts{.met_before = std::exchange(held_error_, {})};
    asio::steady_timer pause(link_.stream.get_executor());
    while (true) {
      EndingJudgement judged = judge_ending(facts);
      switch (judged.next) {
        case NextFact::none:
          co_return std::move(judged.ending);
        case NextFact::close_notify_write:
          facts.close_notify = co_await write_close_notify(limit);
          break;
        case NextFact::read:
          facts.read = co_await read_after_the_end(deadline);
          break;
        case NextFact::acknowledgement_look:
          if (facts.look) {
            boost::system::error_code ignored;
            pause.expires_after(kAcknowledgementPoll);
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
          }
          facts.look = look_at_acknowledgements(mark, deadline);
          break;
      }
    }
  }

  void close(base::ConnectionPermits::Permit& permit) { link_.close(permit); }
  bool gave_way() const { return link_.gave_way; }

 private:
  asio::awaitable<CloseNotifyWrite> write_close_notify(Duration limit) {
    CloseNotifyWrite written;
    link_.deadlines.arm_write(limit);
    co_await link_.stream.shutdown(written.error);
    link_.deadlines.disarm_write();
    written.in_time = !link_.deadlines.write_expired();
    co_return written;
  }

  // What the phone still sends is dropped.
  asio::awaitable<EndRead> read_after_the_end(std::chrono::steady_clock::time_point deadline) {
    EndRead read;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= Duration::zero()) {
      read.in_time = false;
      co_return read;
    }
    std::array<std::byte, 4096> dropped;
    read.bytes = co_await link_.read_some(asio::buffer(dropped), left, read.error, read.in_time);
    co_return read;
  }

  AcknowledgementLook look_at_acknowledgements(std::uint64_t mark,
                                               std::chrono::steady_clock::time_point deadline) {
    AcknowledgementLook look;
    // The failure first: acknowledgements that came before a reset still count.
    look.socket_error = link_.stream.take_error();
    look.unacknowledged = link_.stream.unacknowledged(look.count_error);
    look.handed_after_mark = link_.stream.bytes_handed() - mark;
    look.fin_sent = link_.stream.fin_sent();
    look.connection_over = link_.stream.connection_over();
    look.in_time = std::chrono::steady_clock::now() < deadline;
    return look;
  }

  static std::expected<void, std::string> outcome(bool expired, const boost::system::error_code& ec) {
    if (expired) return std::unexpected(std::string(kDeadlineElapsed));
    if (ec) return std::unexpected(ec.message());
    return {};
  }

  // How often the end of a download looks again whether the phone has acknowledged every byte, when its
  // end came first (it ended its side before reading on).
  static constexpr auto kAcknowledgementPoll = std::chrono::milliseconds(5);

  base::TlsConnection link_;
  boost::system::error_code held_error_;  // met by a read that had bytes to give first
  unsigned records_without_yield_ = 0;
};

asio::awaitable<std::expected<void, std::string>> handle_data_connection(
    TlsDataConnection& connection, const TransferServices& services, const DataServerSettings& settings,
    base::ConnectionPermits::Permit& permit) {
  if (auto shaken = co_await connection.handshake(settings.tls_handshake_timeout); !shaken) co_return shaken;
  permit.handshake_done();

  DataConnection& channel = connection;
  auto body = co_await read_first_data_frame(channel, settings.first_frame_timeout);
  if (!body) co_return std::unexpected(std::move(body.error()));
  permit.first_message_read();
  auto value = json::parse(*body);
  if (!value) co_return std::unexpected(value.error().text());
  auto request = protocol::data_request_from_value(std::move(*value));
  if (!request) co_return std::unexpected(protocol::log_form(request.error()));

  bool trusted = false;
  {
    auto inner = services.state.inner->read();
    trusted = base::token_is_trusted(inner->trusted_tokens, request->auth_token);
  }
  if (!trusted)
    co_return co_await write_data_response(connection, refusal_response("Unauthorized token"),
                                           services.limits.frames);
  if (!permit.prove(*request->auth_token)) co_return std::unexpected(std::string(base::kGaveWay));
  if (request->op == "upload") co_return co_await receive_upload(connection, *request, services);
  if (request->op == "download") co_return co_await serve_download(connection, *request, services);
  co_return co_await write_data_response(
      connection, refusal_response(fmt::format("Unsupported op: {}", request->op)), services.limits.frames);
}

asio::awaitable<void> data_connection_task(tcp::socket socket, tcp::endpoint peer,
                                           base::ConnectionPermits::Permit permit,
                                           std::shared_ptr<const base::TlsServerConfig> tls,
                                           std::shared_ptr<const TransferServices> services,
                                           std::shared_ptr<const DataServerSettings> settings) {
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  // Every write limit is at least this long, so a write never has to wake the watchdog.
  const Duration write_limit =
      std::min<Duration>(settings->limits.raw_io, settings->limits.frames.response_write);
  auto connection = std::make_shared<TlsDataConnection>(std::move(socket), tls->context(), write_limit);
  TlsDataConnection::start_watchdog(connection);
  TlsDataConnection::end_on_give_way(permit, connection);
  std::expected<void, std::string> result;
  try {
    result = co_await handle_data_connection(*connection, *services, *settings, permit);
  } catch (const std::exception& e) {
    result = std::unexpected(std::string(e.what()));
  }
  if (!result && connection->gave_way()) result = std::unexpected(std::string(base::kGaveWay));
  // One that gave way after the first of a run is counted in the port's summary instead.
  if (!result && !permit.summed_up())
    logger()->warn("Data connection {} closed with error: {}", base::peer_text(peer),
                   base::log_text(result.error()));
  connection->close(permit);
}

}  // namespace

asio::awaitable<std::expected<tcp::endpoint, std::string>> run_data_server(
    std::shared_ptr<const TransferServices> services, DataServerSettings settings,
    base::IoContextPool& pool) {
  auto own = std::make_shared<TransferServices>(*services);
  own->limits = settings.limits;
  const std::filesystem::path receive_dir = base::path_from_utf8(state::receive_dir(own->state));
  base::start_blocking(*own->blocking, [files = own->files, receive_dir] {
    remove_leftover_copies(*files, receive_dir);
    purge_stale_parts(*files, receive_dir, std::chrono::system_clock::now());
  });

  auto tls = base::build_tls_server_config(*own->state.tls);
  if (!tls) {
    logger()->error("Failed to build TLS config for data server: {}", tls.error());
    co_return std::unexpected(tls.error());
  }
  auto shared = std::make_shared<const DataServerSettings>(std::move(settings));
  const base::ListenerTexts texts{
      &logger, "Failed to bind TLS data server on ", "TLS high-speed data server listening on ",
      "Data server accept error: ", "Data server connection limit reached; dropping "};
  // Named arguments: g++ 12 destroys a temporary argument of an awaited call twice.
  const base::ListenerSettings listener = base::listener_settings(*shared);
  base::ConnectionStart start =
      [tls = std::move(*tls), services = std::shared_ptr<const TransferServices>(std::move(own)), shared](
          tcp::socket socket, tcp::endpoint peer, base::ConnectionPermits::Permit permit) {
        return data_connection_task(std::move(socket), peer, std::move(permit), tls, services, shared);
      };
  co_return co_await base::serve_tls_connections(listener, texts, pool, std::move(start));
}

}  // namespace hv::transfer
