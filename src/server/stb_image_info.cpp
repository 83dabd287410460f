// stb_image compiled privately (static functions), only for reading image headers; its own warnings are
// silenced for this file in the unit's CMakeLists.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_BMP
#define STBI_ONLY_GIF
#include <stb/stb_image.h>

#include "server/stb_image_info.h"

#include <climits>

namespace hv::server {

bool stb_image_info(std::span<const std::uint8_t> encoded, int& width, int& height) {
  if (encoded.size() > INT_MAX) return false;
  int channels = 0;
  return stbi_info_from_memory(encoded.data(), static_cast<int>(encoded.size()), &width, &height,
                               &channels) != 0;
}

}  // namespace hv::server
