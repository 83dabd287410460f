// Input: the bytes a phone sends on the control link before closing it. Frames are read one after another
// until the first error; nothing may crash, and the error must have a log form.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "peer_bytes.h"
#include "protocol/frame_io.h"

namespace asio = boost::asio;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  hv::fuzzing::read_from_peer(data, size, [](hv::fuzzing::PeerSocket& reader) -> asio::awaitable<void> {
    for (;;) {
      auto message = co_await hv::protocol::read_frame(reader);
      if (!message) {
        (void)hv::protocol::log_form(message.error());
        co_return;
      }
      if (!hv::protocol::encode_frame(*message)) std::abort();
    }
  });
  return 0;
}
