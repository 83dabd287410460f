// A picture from a phone, in any format it may send: its header, then its pixels.
#include <cstddef>
#include <cstdint>

#include "picture/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> encoded(data, size);
  const auto header = hv::picture::read_picture_header(encoded);
  // Past a few megapixels a run only spends its time filling memory; the limits themselves are checked
  // before any decoder runs.
  if (header && std::uint64_t{header->width} * header->height <= 4'000'000) {
    (void)hv::picture::decode_picture(encoded);
  }
  return 0;
}
