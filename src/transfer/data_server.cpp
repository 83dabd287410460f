#include "transfer/data_server.h"

#include <fmt/format.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <map>
#include <optional>

#include "base/tls_listener.h"
#include "base/tls_server_config.h"
#include "base/tls_stream.h"
#include "json/value.h"
#include "server/blocking.h"
#include "server/io_context_pool.h"
#include "transfer/download.h"
#include "transfer/logger.h"
#include "transfer/partial_file.h"
#include "transfer/path_text.h"
#include "transfer/upload.h"

namespace hv::transfer {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// One served connection's slot among the limited few; given back when the connection's task ends.
class Permit {
 public:
  explicit Permit(std::shared_ptr<std::atomic<std::size_t>> active) : active_(std::move(active)) {}
  Permit(Permit&& other) noexcept = default;
  ~Permit() {
    if (active_) active_->fetch_sub(1);
  }

 private:
  std::shared_ptr<std::atomic<std::size_t>> active_;
};

std::string endpoint_text(const tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), endpoint.port());
  return fmt::format("{}:{}", address.to_string(), endpoint.port());
}

// Every token is compared whole, so the time taken tells nothing about how much of one matched.
bool token_is_trusted(const std::map<std::string, std::string>& trusted,
                      const std::optional<std::string>& token) {
  if (!token || token->empty()) return false;
  bool found = false;
  for (const auto& [device, value] : trusted) {
    if (value.empty() || value.size() != token->size()) continue;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < value.size(); ++i) diff |= static_cast<unsigned char>(value[i] ^ (*token)[i]);
    found |= diff == 0;
  }
  return found;
}

// A data connection over the direct TLS stream. Time limits work by deadline: each read or write sets
// one, and one watchdog timer cancels the socket's operations once it has passed, so a read costs a clock
// read instead of a timer operation.
class TlsDataConnection final : public DataConnection {
 public:
  TlsDataConnection(tcp::socket socket, asio::ssl::context& tls)
      : stream_(std::move(socket), tls), watchdog_(stream_.get_executor()) {}

  asio::any_io_executor executor() override { return stream_.get_executor(); }

  // Runs until close(); holds the connection until then.
  static asio::awaitable<void> run_watchdog(std::shared_ptr<TlsDataConnection> c) {
    while (!c->closed_) {
      if (c->deadline_ <= Clock::now()) {
        c->expired_ = true;
        c->deadline_ = Clock::time_point::max();
        boost::system::error_code ignored;
        c->stream_.socket().cancel(ignored);
      }
      c->target_ = c->deadline_;
      c->watchdog_.expires_at(c->target_);
      boost::system::error_code ignored;
      co_await c->watchdog_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
  }

  asio::awaitable<std::expected<void, std::string>> handshake(Duration limit) {
    arm(limit);
    boost::system::error_code ec;
    co_await stream_.handshake(ec);
    co_return finish<void>(ec);
  }

  asio::awaitable<std::expected<std::size_t, std::string>> read_some(std::span<std::byte> into,
                                                                     Duration limit) override {
    arm(limit);
    boost::system::error_code ec;
    const std::size_t n = co_await stream_.read_some(asio::buffer(into.data(), into.size()), ec);
    if (!expired_ && (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated)) {
      deadline_ = Clock::time_point::max();
      co_return 0;
    }
    auto done = finish<void>(ec);
    if (!done) co_return std::unexpected(std::move(done.error()));
    co_return n;
  }

  asio::awaitable<std::expected<void, std::string>> write_all(std::span<const std::byte> bytes,
                                                              Duration limit) override {
    boost::system::error_code ec;
    // A write the socket takes at once needs no limit.
    if (stream_.try_write(asio::buffer(bytes.data(), bytes.size()), ec)) co_return finish<void>(ec);
    arm(limit);
    co_await stream_.write(asio::buffer(bytes.data(), bytes.size()), ec);
    co_return finish<void>(ec);
  }

  void close() {
    closed_ = true;
    watchdog_.cancel();
    boost::system::error_code ignored;
    stream_.socket().close(ignored);
  }

 private:
  void arm(Duration limit) {
    deadline_ = Clock::now() + limit;
    if (deadline_ < target_) watchdog_.cancel();  // wake it to sleep until the earlier deadline
  }

  template <class T>
  std::expected<T, std::string> finish(const boost::system::error_code& ec) {
    deadline_ = Clock::time_point::max();
    if (expired_) {
      expired_ = false;
      return std::unexpected(std::string(kDeadlineElapsed));
    }
    if (ec) return std::unexpected(ec.message());
    return {};
  }

  base::TlsStream stream_;
  asio::steady_timer watchdog_;
  Clock::time_point deadline_ = Clock::time_point::max();
  Clock::time_point target_ = Clock::time_point::max();
  bool expired_ = false;
  bool closed_ = false;
};

asio::awaitable<std::expected<void, std::string>> handle_data_connection(TlsDataConnection& connection,
                                                                         const TransferServices& services,
                                                                         const DataServerSettings& settings) {
  if (auto shaken = co_await connection.handshake(settings.tls_handshake_timeout); !shaken) co_return shaken;

  DataConnection& channel = connection;
  auto body = co_await read_data_frame(channel, services.limits.frames);
  if (!body) co_return std::unexpected(std::move(body.error()));
  auto value = json::parse(*body);
  if (!value) co_return std::unexpected(value.error().text());
  auto request = protocol::data_request_from_value(std::move(*value));
  if (!request) co_return std::unexpected(protocol::log_form(request.error()));

  bool trusted = false;
  {
    auto inner = services.state.inner->read();
    trusted = token_is_trusted(inner->trusted_tokens, request->auth_token);
  }
  if (!trusted)
    co_return co_await write_data_response(connection, refusal_response("Unauthorized token"),
                                           services.limits.frames);
  if (request->op == "upload") co_return co_await receive_upload(connection, *request, services);
  if (request->op == "download") co_return co_await serve_download(connection, *request, services);
  co_return co_await write_data_response(
      connection, refusal_response(fmt::format("Unsupported op: {}", request->op)), services.limits.frames);
}

asio::awaitable<void> data_connection_task(tcp::socket socket, tcp::endpoint peer, Permit permit,
                                           std::shared_ptr<const base::TlsServerConfig> tls,
                                           std::shared_ptr<const TransferServices> services,
                                           std::shared_ptr<const DataServerSettings> settings) {
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  auto connection = std::make_shared<TlsDataConnection>(std::move(socket), tls->context());
  asio::co_spawn(connection->executor(), TlsDataConnection::run_watchdog(connection), asio::detached);
  std::expected<void, std::string> result;
  try {
    result = co_await handle_data_connection(*connection, *services, *settings);
  } catch (const std::exception& e) {
    result = std::unexpected(std::string(e.what()));
  }
  if (!result)
    logger()->warn("Data connection {} closed with error: {}", endpoint_text(peer), result.error());
  connection->close();
  (void)permit;
}

asio::awaitable<void> accept_loop(tcp::acceptor acceptor, std::shared_ptr<const base::TlsServerConfig> tls,
                                  std::shared_ptr<const TransferServices> services,
                                  std::shared_ptr<const DataServerSettings> settings,
                                  server::IoContextPool& pool) {
  auto active = std::make_shared<std::atomic<std::size_t>>(0);
  const auto executor = co_await asio::this_coro::executor;
  while (true) {
    boost::system::error_code ec;
    tcp::socket socket =
        co_await acceptor.async_accept(pool.next(), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      logger()->warn("Data server accept error: {}", ec.message());
      asio::steady_timer pause(executor, settings->accept_error_pause);
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    const auto peer = socket.remote_endpoint(ec);
    if (active->fetch_add(1) >= settings->connection_limit) {
      active->fetch_sub(1);
      logger()->warn("Data server connection limit reached; dropping {}", endpoint_text(peer));
      socket.close(ec);
      continue;
    }
    auto connection_executor = socket.get_executor();
    asio::co_spawn(connection_executor,
                   data_connection_task(std::move(socket), peer, Permit(active), tls, services, settings),
                   asio::detached);
  }
}

}  // namespace

asio::awaitable<std::expected<tcp::endpoint, std::string>> run_data_server(
    std::shared_ptr<const TransferServices> services, DataServerSettings settings,
    server::IoContextPool& pool) {
  auto own = std::make_shared<TransferServices>(*services);
  own->limits = settings.limits;
  const std::filesystem::path receive_dir = path_from_utf8(own->state.inner->read()->receive_dir);
  server::start_blocking(*own->blocking,
                         [receive_dir] { purge_stale_parts(receive_dir, std::chrono::system_clock::now()); });

  auto tls = base::build_tls_server_config(*own->state.tls);
  if (!tls) {
    logger()->error("Failed to build TLS config for data server: {}", tls.error());
    co_return std::unexpected(tls.error());
  }
  const std::string address = fmt::format("{}:{}", settings.bind_host, settings.port);
  auto acceptor =
      co_await base::bind_tls_listener(address, settings.bind_attempts, settings.bind_retry_pause);
  if (!acceptor) {
    logger()->error("Failed to bind TLS data server on {}: {}", address, acceptor.error());
    co_return std::unexpected(acceptor.error());
  }
  logger()->info("TLS high-speed data server listening on {}", address);
  const auto endpoint = acceptor->local_endpoint();
  asio::co_spawn(co_await asio::this_coro::executor,
                 accept_loop(std::move(*acceptor), std::move(*tls), std::move(own),
                             std::make_shared<const DataServerSettings>(std::move(settings)), pool),
                 asio::detached);
  co_return endpoint;
}

}  // namespace hv::transfer
