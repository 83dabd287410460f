#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <expected>
#include <string>

namespace hv::base {

inline constexpr int kBindAttempts = 10;
inline constexpr std::chrono::milliseconds kBindRetryPause{200};

// A TCP listener bound to `address` ("0.0.0.0:45871"; port 0 asks for a free port, which the acceptor's
// local endpoint then tells). A failed attempt is retried after `pause`, up to `attempts` in all, since a
// port held by a program that is just ending frees up soon; then the last attempt's error is returned.
// Logs nothing: the caller logs and decides.
boost::asio::awaitable<std::expected<boost::asio::ip::tcp::acceptor, std::string>> bind_tls_listener(
    std::string address, int attempts = kBindAttempts, std::chrono::milliseconds pause = kBindRetryPause);

}  // namespace hv::base
