/*
 * Reads WebP through libwebp. The header reader takes the dimensions from WebPGetFeatures and
 * refuses animations. The decoder repeats that read and compares it with the size it was given
 * before decoding straight into the caller's RGBA buffer.
 */
#include <webp/decode.h>

#include "picture/format_readers.h"

namespace hv::picture::detail {

std::expected<Dimensions, std::string> read_webp_header(Bytes encoded) {
  WebPBitstreamFeatures features{};
  if (WebPGetFeatures(encoded.data(), encoded.size(), &features) != VP8_STATUS_OK) {
    return std::unexpected(std::string("WebP: not a readable WebP header"));
  }
  // An animation has no single picture to put on the clipboard.
  if (features.has_animation) return std::unexpected(std::string("WebP: animations are not read"));
  // libwebp reports the dimensions as int, so they are checked to be positive before the cast to
  // uint32_t.
  if (features.width <= 0 || features.height <= 0) return std::unexpected(std::string("WebP: no pixels"));
  return Dimensions{static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height)};
}

std::expected<void, std::string> decode_webp(Bytes encoded, Dimensions size, std::span<std::uint8_t> rgba) {
  const auto read = read_webp_header(encoded);
  if (!read) return std::unexpected(read.error());
  if (read->width != size.width || read->height != size.height ||
      rgba.size() != std::size_t{size.width} * size.height * 4) {
    return std::unexpected(std::string("WebP: the header changed between reads"));
  }
  // The stride is width × 4 with no padding; a 100-pixel-wide picture has 400-byte rows. A null
  // result means libwebp refused the data.
  if (WebPDecodeRGBAInto(encoded.data(), encoded.size(), rgba.data(), rgba.size(),
                         static_cast<int>(size.width * 4)) == nullptr) {
    return std::unexpected(std::string("WebP: the picture data is damaged"));
  }
  return {};
}

}  // namespace hv::picture::detail
