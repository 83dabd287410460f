#pragma once

#include <cstdint>
#include <span>

namespace hv::server {

// stb_image's header reader (PNG, JPEG, BMP, GIF): the declared width and height, without decoding.
bool stb_image_info(std::span<const std::uint8_t> encoded, int& width, int& height);

}  // namespace hv::server
