// A phone's clipboard picture: Base64 text, then the image header read for its declared size.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "server/phone_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto bytes = hv::server::decode_base64(text)) {
    (void)hv::server::declared_image_size(
        {reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
  }
  (void)hv::server::declared_image_size({data, size});
  return 0;
}
