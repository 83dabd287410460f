// Input: the bytes a phone sends on the control link before closing it. Frames are read one after another
// until the first error; nothing may crash, and the error must have a log form.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "protocol/frame_io.h"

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

  asio::co_spawn(
      io,
      [](Socket& reader) -> asio::awaitable<void> {
        for (;;) {
          auto message = co_await hv::protocol::read_frame(reader);
          if (!message) {
            (void)hv::protocol::log_form(message.error());
            co_return;
          }
          if (!hv::protocol::encode_frame(*message)) std::abort();
        }
      }(reader),
      asio::detached);
  io.run();
  return 0;
}
