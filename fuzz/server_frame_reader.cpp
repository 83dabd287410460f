// Input: the bytes a paired phone sends on the control link before closing it, read by the connection's
// buffered frame reader. The first byte picks how many bytes each read brings (from 1 up), so frames and
// prefixes split anywhere. Frames are read until the first error; nothing may crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "../tests/protocol/test_stream.h"
#include "server/frame_reader.h"

namespace asio = boost::asio;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  asio::io_context io;
  hv::protocol::testing::TestStream stream(io.get_executor());
  stream.set_max_read(data[0] == 0 ? 65536 : data[0]);
  stream.feed(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  asio::co_spawn(
      io,
      [](hv::protocol::testing::TestStream& stream) -> asio::awaitable<void> {
        hv::server::FrameReader reader;
        for (;;) {
          auto message = co_await reader.next(stream);
          if (!message) {
            (void)hv::protocol::log_form(message.error());
            co_return;
          }
          if (!hv::protocol::encode_frame(*message)) std::abort();
        }
      }(stream),
      asio::detached);
  io.run();
  return 0;
}
