// A phone's clipboard picture: Base64 text, then its picture header (the pixels: picture_decode).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "picture/picture.h"
#include "server/phone_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto bytes = hv::server::decode_base64(text)) {
    (void)hv::picture::read_picture_header(
        {reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
  }
  return 0;
}
