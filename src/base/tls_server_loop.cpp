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

// How often a run of connections pushed out or refused is summed up; the run's first has its own line.
constexpr auto kSummaryPeriod = std::chrono::seconds(10);

// Writes the port's summary of the connections pushed out or refused since the last, each time one is due,
// for as long as the accept loop's executor runs.
asio::awaitable<void> summary_loop(ConnectionPermits permits, ListenerTexts texts, std::string address) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (true) {
    // No run on: the next first line comes at any time, and the check after it at most a period late.
    timer.expires_at(permits.next_summary().value_or(ConnectionPermits::Clock::now() + kSummaryPeriod));
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    const auto summary = permits.summary_due();
    if (!summary) continue;
    texts.logger()->warn("On {}, {} more connections were pushed out or refused in {} s, from {}{} addresses",
                         address, summary->connections, kSummaryPeriod.count(), summary->addresses,
                         summary->more_addresses ? " or more" : "");
  }
}

asio::awaitable<void> accept_loop(tcp::acceptor acceptor, ListenerSettings settings, ListenerTexts texts,
                                  IoContextPool& pool, ConnectionStart start, std::string address) {
  ConnectionPermits permits(settings.connection_limit, settings.proven, {}, &ConnectionPermits::Clock::now,
                            kSummaryPeriod);
  const auto executor = co_await asio::this_coro::executor;
  asio::co_spawn(executor, summary_loop(permits, texts, std::move(address)), asio::detached);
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
      if (permits.refused(peer.address())) texts.logger()->warn("{}{}", texts.limit_reached, peer_text(peer));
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
  asio::co_spawn(
      co_await asio::this_coro::executor,
      accept_loop(std::move(*acceptor), std::move(settings), texts, pool, std::move(start), address),
      asio::detached);
  co_return endpoint;
}

}  // namespace hv::base
