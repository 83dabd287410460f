#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "picture/picture.h"

namespace hv::clipboard {

// Pictures here are 8-bit RGBA; the reading of outside bytes (and its size limits) is
// picture::decode_picture.
using picture::RgbaPicture;

// The longest side of a history preview, and of a picture handed to text recognition.
inline constexpr std::uint32_t kPreviewSide = 360;
inline constexpr std::uint32_t kOcrSide = 3'840;

// Base64 text of an encoded picture to RGBA. The error is the Base64 decoder's or the picture reader's;
// `base64_failed` tells which, for callers that word the two apart.
struct PictureDecodeError {
  bool base64_failed = false;
  std::string message;
};
std::expected<RgbaPicture, PictureDecodeError> decode_picture_base64(std::string_view base64);

// PNG of the picture: RGBA, 8 bits a channel, compression level 1, the "Sub" filter only. With a cap, the
// encoding stops as soon as its output passes the cap and gives an error.
std::expected<std::vector<std::uint8_t>, std::string> encode_png(const RgbaPicture& picture,
                                                                 std::optional<std::size_t> cap = {});

// The size that fits inside `side` × `side` with the aspect ratio kept: the ratio is the smaller of
// side / width and side / height, each new side rounded to the nearest (halves away from zero), at least 1.
// A picture already within the box keeps its size.
std::pair<std::uint32_t, std::uint32_t> fit_within(std::uint32_t width, std::uint32_t height,
                                                   std::uint32_t side);

// Reduces the picture to width × height (each no larger than the source's) by area averaging: every new
// pixel is the mean of the source area it covers, parts of pixels weighted by the part covered.
RgbaPicture reduce_by_area_average(const RgbaPicture& source, std::uint32_t width, std::uint32_t height);

// The picture fitted inside `side` × `side` (a copy when it already fits).
RgbaPicture fit_picture(const RgbaPicture& source, std::uint32_t side);

// The history's preview: the picture fitted into 360 × 360, as Base64 PNG; none when it cannot be encoded.
std::optional<std::string> make_image_preview(const RgbaPicture& picture);

}  // namespace hv::clipboard
