// A picture given as Base64 (a phone's clipboard picture, a picture for text recognition): the strict
// Base64 decoder, then the picture reader with its size limits.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "clipboard/picture_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)hv::clipboard::decode_picture_base64(text);
  return 0;
}
