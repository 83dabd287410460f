// Input: the bytes a phone sends on a data channel before closing it. The reader must give a body that
// is exactly the announced bytes, or an error, and never more than the cap.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "peer_bytes.h"
#include "support/data_frame_streams.h"

namespace asio = boost::asio;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::expected<std::string, std::string> got = std::unexpected(std::string("not run"));
  hv::fuzzing::read_from_peer(data, size, [&](hv::fuzzing::PeerSocket& reader) -> asio::awaitable<void> {
    got = co_await hv::transfer::read_data_frame(reader, {});
  });

  if (got) {
    if (got->empty() || got->size() > hv::transfer::kMaxDataFrameLength) std::abort();
    if (size < 4 + got->size() || std::memcmp(data + 4, got->data(), got->size()) != 0) std::abort();
  } else if (got.error().empty()) {
    std::abort();
  }
  return 0;
}
