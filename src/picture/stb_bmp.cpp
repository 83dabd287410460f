// stb_image compiled privately (static functions) with its BMP reader only; its own warnings are silenced
// for this file in the unit's CMakeLists. Its other readers are not safe on outside bytes.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_ONLY_BMP
#define STBI_MAX_DIMENSIONS 16384
#include <stb/stb_image.h>

#include <climits>
#include <cstring>

#include "picture/format_readers.h"

namespace hv::picture::detail {

bool stb_decode_bmp(Bytes encoded, Dimensions size, std::span<std::uint8_t> rgba) {
  if (encoded.size() > INT_MAX) return false;
  int width = 0;
  int height = 0;
  int channels = 0;
  stbi_uc* pixels =
      stbi_load_from_memory(encoded.data(), static_cast<int>(encoded.size()), &width, &height, &channels, 4);
  if (pixels == nullptr) return false;
  const bool same = static_cast<std::uint32_t>(width) == size.width &&
                    static_cast<std::uint32_t>(height) == size.height &&
                    rgba.size() == std::size_t{size.width} * size.height * 4;
  if (same) std::memcpy(rgba.data(), pixels, rgba.size());
  stbi_image_free(pixels);
  return same;
}

}  // namespace hv::picture::detail
