#pragma once

// One reader per format, used by picture.cpp only. Each reads its own header, and decodes into a buffer
// of width × height × 4 bytes for the dimensions its header reader gave.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace hv::picture::detail {

struct Dimensions {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

using Bytes = std::span<const std::uint8_t>;

std::expected<Dimensions, std::string> read_png_header(Bytes encoded);
std::expected<void, std::string> decode_png(Bytes encoded, Dimensions size, std::span<std::uint8_t> rgba);

std::expected<Dimensions, std::string> read_jpeg_header(Bytes encoded);
std::expected<void, std::string> decode_jpeg(Bytes encoded, Dimensions size, std::span<std::uint8_t> rgba);

std::expected<Dimensions, std::string> read_webp_header(Bytes encoded);
std::expected<void, std::string> decode_webp(Bytes encoded, Dimensions size, std::span<std::uint8_t> rgba);

std::expected<Dimensions, std::string> read_bmp_header(Bytes encoded);
std::expected<void, std::string> decode_bmp(Bytes encoded, Dimensions size, std::span<std::uint8_t> rgba);

// stb_image's BMP reader, compiled apart (its warnings are not ours); only for a header read_bmp_header
// accepted. False when it refuses the file or answers other dimensions.
bool stb_decode_bmp(Bytes encoded, Dimensions size, std::span<std::uint8_t> rgba);

}  // namespace hv::picture::detail
