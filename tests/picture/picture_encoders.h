#pragma once

// Small pictures made by each format's own encoder, for the reader tests.

#include <cstdint>
#include <vector>

namespace hv::picture::testing {

using Encoded = std::vector<std::uint8_t>;

// `rgba` is width × height × 4 bytes, rows top to bottom.
Encoded encode_png(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height);
// Drops the alpha; quality 100 with full-resolution colour.
Encoded encode_jpeg(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height);
Encoded encode_webp_lossless(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                             std::uint32_t height);
// 24 bits drops the alpha; 32 bits keeps it (bit fields with an alpha mask, V4 header).
Encoded encode_bmp(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                   int bits);

}  // namespace hv::picture::testing
