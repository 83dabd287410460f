#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/clipboard.h"

namespace hv::server {

// A phone picture larger than this is treated as one that cannot be decoded: it is never decoded, so a
// small file declaring huge dimensions cannot make us allocate gigabytes.
inline constexpr std::uint64_t kMaxPhoneImagePixels = 40'000'000;
inline constexpr std::uint32_t kMaxPhoneImageSide = 16'384;

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The dimensions an encoded picture declares in its header (PNG, JPEG, BMP, GIF or WebP), without
// decoding it; none when the header is not one of these or is broken.
std::optional<ImageSize> declared_image_size(std::span<const std::uint8_t> encoded);

// Standard Base64 to bytes; none when the text is not Base64.
std::optional<std::string> decode_base64(std::string_view text);

// Decodes the phone's Base64 picture, puts it on the clipboard and answers the preview; when the text or
// the picture cannot be decoded (or declares more than the limits) the given text comes back unchanged.
// Blocking.
std::string put_phone_image_on_clipboard(platform::Clipboard& clipboard, std::string_view base64);

}  // namespace hv::server
