// Input: one datagram as it arrives on the discovery port. Recognition must never read beyond it, and
// must agree with the rule: valid UTF-8 holding both markers, byte for byte.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include <unicode/utf8.h>

#include "discovery/beacon.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t i = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool recognised = hv::discovery::is_discovery_request(std::span(data, size));
  const bool expected = valid_utf8(text) && text.find("\"discover\"") != std::string_view::npos &&
                        text.find("Halvorantis") != std::string_view::npos;
  check(recognised == expected);
  return 0;
}
