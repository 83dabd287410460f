// Input: the bytes a phone sends on a data channel before closing it. The reader must give a body that
// is exactly the announced bytes, or an error, and never more than the cap.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "transfer/data_frame.h"

namespace asio = boost::asio;
using Socket = asio::local::stream_protocol::socket;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  asio::io_context io;
  Socket reader(io), peer(io);
  asio::local::connect_pair(reader, peer);

  asio::co_spawn(
      io,
      [](Socket& peer, const std::string& input) -> asio::awaitable<void> {
        boost::system::error_code ec;
        co_await asio::async_write(peer, asio::buffer(input), asio::redirect_error(asio::use_awaitable, ec));
        peer.close();
      }(peer, input),
      asio::detached);

  std::expected<std::string, std::string> got = std::unexpected(std::string("not run"));
  asio::co_spawn(
      io,
      [](Socket& reader, std::expected<std::string, std::string>& got) -> asio::awaitable<void> {
        got = co_await hv::transfer::read_data_frame(reader, {});
      }(reader, got),
      asio::detached);
  io.run();

  if (got) {
    if (got->empty() || got->size() > hv::transfer::kMaxDataFrameLength) std::abort();
    if (input.size() < 4 + got->size() || input.compare(4, got->size(), *got) != 0) std::abort();
  } else if (got.error().empty()) {
    std::abort();
  }
  return 0;
}
