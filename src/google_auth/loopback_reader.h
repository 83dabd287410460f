// Reading one request from a connection of the sign-in's loopback listener.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <string>

#include "google_auth/sign_in.h"

namespace hv::google_auth {

// Reads chunks of `settings.read_chunk_bytes` until the bytes hold "\r\n\r\n", or hold
// `settings.max_request_bytes` or more, or the peer closes, a read fails, or `deadline` passes; answers
// what was read (empty when nothing came).
boost::asio::awaitable<std::string> read_loopback_request(boost::asio::ip::tcp::socket& socket,
                                                          const SignInSettings& settings,
                                                          std::chrono::steady_clock::time_point deadline);

}  // namespace hv::google_auth
