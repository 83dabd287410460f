#include "base/tls_server_loop.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/close_on_exec.h"
#include "base/io_context_pool.h"
#include "base/peer_text.h"
#include "base/tls_listener.h"

namespace hv::base {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

asio::awaitable<void> accept_loop(tcp::acceptor acceptor, ListenerSettings settings, ListenerTexts texts,
                                  IoContextPool& pool, ConnectionStart start) {
  ConnectionPermits permits(settings.connection_limit, settings.proven);
  const auto executor = co_await asio::this_coro::executor;
  while (true) {
    boost::system::error_code ec;
    // Each connection lives on one context of the pool, which one thread alone runs.
    tcp::socket socket =
        co_await async_accept(acceptor, pool.next(), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      texts.logger()->warn("{}{}", texts.accept_error, ec.message());
      asio::steady_timer pause(executor, settings.accept_error_pause);
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    const auto peer = socket.remote_endpoint(ec);
    auto permit = permits.try_acquire(peer.address());
    if (!permit) {
      texts.logger()->warn("{}{}", texts.limit_reached, peer_text(peer));
      socket.close(ec);
      continue;
    }
    auto connection_executor = socket.get_executor();
    asio::co_spawn(connection_executor, start(std::move(socket), peer, std::move(*permit)), asio::detached);
  }
}

}  // namespace

asio::awaitable<std::expected<tcp::endpoint, std::string>> serve_tls_connections(ListenerSettings settings,
                                                                                 ListenerTexts texts,
                                                                                 IoContextPool& pool,
                                                                                 ConnectionStart start) {
  const std::string address = fmt::format("{}:{}", settings.bind_host, settings.port);
  auto acceptor = co_await bind_tls_listener(address, settings.bind_attempts, settings.bind_retry_pause);
  if (!acceptor) {
    texts.logger()->error("{}{}: {}", texts.bind_failed, address, acceptor.error());
    co_return std::unexpected(acceptor.error());
  }
  texts.logger()->info("{}{}", texts.listening, address);
  const auto endpoint = acceptor->local_endpoint();
  asio::co_spawn(co_await asio::this_coro::executor,
                 accept_loop(std::move(*acceptor), std::move(settings), texts, pool, std::move(start)),
                 asio::detached);
  co_return endpoint;
}

}  // namespace hv::base
