/*
 * Binds a listening TCP acceptor to "host:port" text. The text is parsed into an endpoint once.
 * Then open, bind and listen are tried up to `attempts` times, with a timer pause between tries.
 * The result is the first acceptor that gets through all three steps, or the last error.
 */
#include "base/tls_listener.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>

#include "base/close_on_exec.h"

namespace hv::base {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

std::expected<tcp::endpoint, std::string> parse_endpoint(std::string_view text) {
  // "host:port"; an IPv6 host is written in brackets, "[::]:45871".
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::unexpected("invalid socket address syntax");
  std::string_view host = text.substr(0, colon);
  std::string_view port_text = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned short port = 0;
  // Parsing into unsigned short refuses ports above 65535 as out of range; trailing text or an
  // empty port is refused as well.
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc{} || end != port_text.data() + port_text.size() || port_text.empty()) {
    return std::unexpected("invalid socket address syntax");
  }
  boost::system::error_code parse_error;
  auto ip = asio::ip::make_address(std::string(host), parse_error);
  if (parse_error) return std::unexpected("invalid socket address syntax");
  return tcp::endpoint(ip, port);
}

boost::system::error_code try_bind(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
  boost::system::error_code ec;
  open_socket(acceptor, endpoint.protocol(), ec);
  // Lets a restarted program rebind while old connections sit in TIME_WAIT; a live listener still
  // blocks the port.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  // Any failed step closes the socket, so no half-set-up descriptor stays open between attempts.
  if (ec) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
  }
  return ec;
}

}  // namespace

asio::awaitable<std::expected<tcp::acceptor, std::string>> bind_tls_listener(
    std::string address, int attempts, std::chrono::milliseconds pause) {
  auto executor = co_await asio::this_coro::executor;
  auto endpoint = parse_endpoint(address);
  if (!endpoint) co_return std::unexpected(endpoint.error());

  // Only returned when `attempts` is zero or less and the loop never runs.
  std::string last_error = "no bind attempt made";
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    tcp::acceptor acceptor(executor);
    boost::system::error_code ec = try_bind(acceptor, *endpoint);
    if (!ec) co_return std::move(acceptor);
    last_error = ec.message();
    // There is no pause after the last attempt: 10 attempts with 200 ms pauses wait at most 9 ×
    // 200 ms = 1.8 s.
    if (attempt < attempts) {
      asio::steady_timer timer(executor, pause);
      boost::system::error_code waited;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, waited));
      if (waited) co_return std::unexpected(waited.message());  // cancelled: the caller is stopping
    }
  }
  co_return std::unexpected(last_error);
}

}  // namespace hv::base
