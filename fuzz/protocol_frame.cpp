// Input: the bytes a phone sends on the control link. The first byte picks how many bytes each piece fed to
// the frame decoder holds (from 1 up), so prefixes and bodies split anywhere; the rest is the stream. The
// frames must come out the same as from the stream fed whole, each body must decode or fail with a log
// form, and a decoded message must encode again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/frame.h"
#include "protocol/frame_decoder.h"

namespace {

using hv::protocol::FrameDecoder;

// The bodies of the frames in `bytes` fed `step` at a time, and whether the stream ended on a refusal.
std::vector<std::string> decode(std::string_view bytes, std::size_t step, bool& refused) {
  FrameDecoder decoder(hv::protocol::kMaxFrameBytes);
  std::vector<std::string> bodies;
  refused = false;
  while (true) {
    const auto result = decoder.next();
    if (result.status == FrameDecoder::Status::frame) {
      bodies.emplace_back(result.body);
      continue;
    }
    if (result.status == FrameDecoder::Status::refused) {
      refused = true;
      if (!decoder.room().empty() || decoder.missing() != 0) std::abort();
      return bodies;
    }
    if (bytes.empty()) return bodies;
    const std::size_t n = std::min(step, bytes.size());
    decoder.feed(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  bool refused_split = false;
  bool refused_whole = false;
  const auto split = decode(bytes, data[0] == 0 ? 65536 : data[0], refused_split);
  const auto whole = decode(bytes, bytes.size() + 1, refused_whole);
  if (split != whole || refused_split != refused_whole) std::abort();
  for (const auto& body : split) {
    auto message = hv::protocol::read_wire_message(body);
    if (!message) {
      (void)hv::protocol::log_form(message.error());
      continue;
    }
    if (!hv::protocol::encode_frame(*message)) std::abort();
  }
  return 0;
}
