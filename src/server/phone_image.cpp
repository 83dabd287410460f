#include "server/phone_image.h"

#include <openssl/evp.h>
#include <webp/decode.h>

#include <climits>

#include "server/stb_image_info.h"

namespace hv::server {

std::optional<ImageSize> declared_image_size(std::span<const std::uint8_t> encoded) {
  if (encoded.empty() || encoded.size() > INT_MAX) return std::nullopt;
  int width = 0;
  int height = 0;
  if (WebPGetInfo(encoded.data(), encoded.size(), &width, &height) ||
      stb_image_info(encoded, width, height)) {
    if (width <= 0 || height <= 0) return std::nullopt;
    return ImageSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
  }
  return std::nullopt;
}

std::optional<std::string> decode_base64(std::string_view text) {
  std::string out((text.size() / 4 + 1) * 3, '\0');
  EVP_ENCODE_CTX* ctx = EVP_ENCODE_CTX_new();
  if (ctx == nullptr) return std::nullopt;
  EVP_DecodeInit(ctx);
  int written = 0;
  int tail = 0;
  bool ok =
      text.size() <= INT_MAX && EVP_DecodeUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &written,
                                                 reinterpret_cast<const unsigned char*>(text.data()),
                                                 static_cast<int>(text.size())) >= 0;
  ok = ok && EVP_DecodeFinal(ctx, reinterpret_cast<unsigned char*>(out.data()) + written, &tail) == 1;
  EVP_ENCODE_CTX_free(ctx);
  if (!ok) return std::nullopt;
  out.resize(static_cast<std::size_t>(written + tail));
  return out;
}

std::string put_phone_image_on_clipboard(platform::Clipboard& clipboard, std::string_view base64) {
  const auto bytes = decode_base64(base64);
  if (!bytes) return std::string(base64);
  const std::span<const std::uint8_t> encoded(reinterpret_cast<const std::uint8_t*>(bytes->data()),
                                              bytes->size());
  const auto size = declared_image_size(encoded);
  if (!size || size->width > kMaxPhoneImageSide || size->height > kMaxPhoneImageSide ||
      std::uint64_t{size->width} * size->height > kMaxPhoneImagePixels) {
    return std::string(base64);
  }
  auto preview = clipboard.write_image(encoded);
  if (!preview) return std::string(base64);
  return std::move(*preview);
}

}  // namespace hv::server
