#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace hv::picture {

// The reading of pictures that come from outside (a phone's clipboard, pictures for text recognition).
// PNG, JPEG and WebP go to their reference libraries; BMP to a small reader whose header is checked here
// first. Every reader of a phone's picture uses these functions.

enum class PictureFormat { png, jpeg, webp, bmp };

// A picture larger than this is never decoded, so a small file declaring huge dimensions cannot make us
// allocate gigabytes: 16,384 pixels a side and 40 megapixels (160 MB of RGBA) in all.
inline constexpr std::uint32_t kMaxPictureSide = 16'384;
inline constexpr std::uint64_t kMaxPicturePixels = 40'000'000;

struct PictureHeader {
  PictureFormat format = PictureFormat::png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// 8-bit RGBA, rows top to bottom, no padding: width × height × 4 bytes.
struct RgbaPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// The format and the dimensions the header declares, without decoding the pixels; the error says why the
// bytes are not a readable PNG, JPEG, WebP or BMP header. Dimensions past the limits are reported as they
// are: see within_picture_limits.
std::expected<PictureHeader, std::string> read_picture_header(std::span<const std::uint8_t> encoded);

bool within_picture_limits(const PictureHeader& header);

// Reads the header, refuses a picture past the limits, then decodes it to RGBA. Blocking: call from a
// blocking worker.
std::expected<RgbaPicture, std::string> decode_picture(std::span<const std::uint8_t> encoded);

}  // namespace hv::picture
