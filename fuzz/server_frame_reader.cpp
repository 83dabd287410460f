// Input: the bytes a phone sends on the control link before closing it, read by the connection's buffered
// frame reader. The first byte picks how many bytes each read brings (from 1 up), so frames and prefixes
// split anywhere; the second, whether the first frame has the cap of a phone not yet paired. Frames are read
// until the first error; nothing may crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "../tests/support/test_stream.h"
#include "server/frame_reader.h"

namespace asio = boost::asio;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  asio::io_context io;
  hv::protocol::testing::TestStream stream(io.get_executor());
  stream.set_max_read(data[0] == 0 ? 65536 : data[0]);
  stream.feed(std::string(reinterpret_cast<const char*>(data) + 2, size - 2));
  const bool unpaired = data[1] & 1;
  asio::co_spawn(
      io,
      [](hv::protocol::testing::TestStream& stream, bool unpaired) -> asio::awaitable<void> {
        hv::server::FrameReader reader(unpaired ? hv::server::kFirstFrameMaxBytes
                                                : hv::protocol::kMaxFrameBytes);
        for (;;) {
          auto message = co_await reader.next(stream);
          reader.set_max_bytes(hv::protocol::kMaxFrameBytes);
          if (!message) {
            (void)hv::protocol::log_form(message.error());
            co_return;
          }
          if (!hv::protocol::encode_frame(*message)) std::abort();
        }
      }(stream, unpaired),
      asio::detached);
  io.run();
  return 0;
}
