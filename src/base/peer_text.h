#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <string>

namespace hv::base {

// A peer's address and port as logs show it: "192.168.1.5:40122", "[fe80::1]:40122".
std::string peer_text(const boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace hv::base
