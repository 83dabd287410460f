#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <string>
#include <string_view>

namespace hv::base {

// A peer's address and port as logs show it: "192.168.1.5:40122", "[fe80::1]:40122".
std::string peer_text(const boost::asio::ip::tcp::endpoint& endpoint);

// A text from outside (a phone's names and errors, a file name) as a log line shows it, so that it can
// neither start a line of its own nor drive a terminal: line feed, carriage return and tab as \n \r \t,
// other C0 controls and DEL as \xHH, C1 controls and the line and paragraph separators as \uHHHH, and each
// byte that is not part of well-formed UTF-8 as \xHH. Everything else, backslashes included, stays as it is.
std::string log_text(std::string_view text);

}  // namespace hv::base
