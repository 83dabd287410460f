#pragma once

// Feeds a fuzz input to a stream reader the way a phone would: a local socket whose peer writes the bytes
// and then closes its end.

#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace hv::fuzzing {

using PeerSocket = boost::asio::local::stream_protocol::socket;

// `read(socket)` gives the awaitable that reads; it runs until the peer's bytes and its close are consumed.
template <class Read>
void read_from_peer(const std::uint8_t* data, std::size_t size, Read read) {
  namespace asio = boost::asio;
  const std::string input(reinterpret_cast<const char*>(data), size);
  asio::io_context io;
  PeerSocket reader(io), peer(io);
  asio::local::connect_pair(reader, peer);
  asio::co_spawn(
      io,
      [](PeerSocket& peer, const std::string& input) -> asio::awaitable<void> {
        boost::system::error_code ec;
        co_await asio::async_write(peer, asio::buffer(input), asio::redirect_error(asio::use_awaitable, ec));
        peer.close();
      }(peer, input),
      asio::detached);
  asio::co_spawn(io, read(reader), asio::detached);
  io.run();
}

}  // namespace hv::fuzzing
