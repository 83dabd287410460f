/*
 * Picks a picture's format from its leading signature bytes and asks that format's reader for the
 * declared dimensions before any pixels are touched. decode_picture reads the header, checks it
 * against kMaxPictureSide and kMaxPicturePixels, and only then sizes a width × height × 4 buffer
 * for the same format's decoder. Each decoder is given those dimensions and refuses when its own
 * header read no longer agrees with them.
 */
#include "picture/picture.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "picture/format_readers.h"

namespace hv::picture {
namespace {

using detail::Bytes;

bool starts_with(Bytes bytes, std::size_t at, std::string_view magic) {
  // The length test comes first, so std::equal never reads past the end and short input is simply
  // no match. Each char is cast to uint8_t, so a signature byte above 0x7f still matches where
  // char is signed.
  return bytes.size() >= at + magic.size() &&
         std::equal(magic.begin(), magic.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
}

// The format is told by its signature alone; the matching reader then judges the rest of the header.
std::optional<PictureFormat> sniff_format(Bytes encoded) {
  if (starts_with(encoded, 0, "\x89PNG\r\n\x1a\n")) return PictureFormat::png;
  if (starts_with(encoded, 0, "\xff\xd8\xff")) return PictureFormat::jpeg;
  // A WebP file is a RIFF container: four bytes of chunk size sit between "RIFF" and the form type
  // at offset 8.
  if (starts_with(encoded, 0, "RIFF") && starts_with(encoded, 8, "WEBP")) return PictureFormat::webp;
  if (starts_with(encoded, 0, "BM")) return PictureFormat::bmp;
  return std::nullopt;
}

}  // namespace

std::expected<PictureHeader, std::string> read_picture_header(Bytes encoded) {
  const auto format = sniff_format(encoded);
  if (!format) return std::unexpected(std::string("not a PNG, JPEG, WebP or BMP picture"));
  std::expected<detail::Dimensions, std::string> size;
  switch (*format) {
    case PictureFormat::png:
      size = detail::read_png_header(encoded);
      break;
    case PictureFormat::jpeg:
      size = detail::read_jpeg_header(encoded);
      break;
    case PictureFormat::webp:
      size = detail::read_webp_header(encoded);
      break;
    case PictureFormat::bmp:
      size = detail::read_bmp_header(encoded);
      break;
  }
  if (!size) return std::unexpected(std::move(size.error()));
  // A zero side is refused here whatever the reader returned, so decode_picture never goes on to
  // size an empty buffer.
  if (size->width == 0 || size->height == 0) return std::unexpected(std::string("the picture has no pixels"));
  return PictureHeader{*format, size->width, size->height};
}

bool within_picture_limits(const PictureHeader& header) {
  // The product is taken in 64 bits, so it cannot wrap. For example, 16,384 × 16,384 passes both
  // side tests, but its 268,435,456 pixels fail the 40,000,000 cap.
  return header.width <= kMaxPictureSide && header.height <= kMaxPictureSide &&
         std::uint64_t{header.width} * header.height <= kMaxPicturePixels;
}

std::expected<RgbaPicture, std::string> decode_picture(Bytes encoded) {
  auto header = read_picture_header(encoded);
  if (!header) return std::unexpected(std::move(header.error()));
  // Checked before the buffer is sized, so a small file declaring huge dimensions costs no
  // allocation.
  if (!within_picture_limits(*header)) {
    return std::unexpected(
        fmt::format("the picture declares {} x {} pixels; at most {} a side and {} in all "
                    "are read",
                    header->width, header->height, kMaxPictureSide, kMaxPicturePixels));
  }
  const detail::Dimensions size{header->width, header->height};
  RgbaPicture picture{size.width, size.height, {}};
  // After the limit check, this is at most 40,000,000 × 4 = 160,000,000 bytes.
  picture.pixels.resize(std::size_t{size.width} * size.height * 4);
  std::expected<void, std::string> done;
  switch (header->format) {
    case PictureFormat::png:
      done = detail::decode_png(encoded, size, picture.pixels);
      break;
    case PictureFormat::jpeg:
      done = detail::decode_jpeg(encoded, size, picture.pixels);
      break;
    case PictureFormat::webp:
      done = detail::decode_webp(encoded, size, picture.pixels);
      break;
    case PictureFormat::bmp:
      done = detail::decode_bmp(encoded, size, picture.pixels);
      break;
  }
  if (!done) return std::unexpected(std::move(done.error()));
  return picture;
}

}  // namespace hv::picture
