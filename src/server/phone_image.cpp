/*
 * Turns a phone's Base64 picture into bytes with OpenSSL's decoder and puts it on the clipboard
 * once its header passes the picture limits. Any failure along the way answers the text it was
 * given.
 */
#include "server/phone_image.h"

#include <openssl/evp.h>

#include <climits>

#include "picture/picture.h"

namespace hv::server {

std::optional<std::string> decode_base64(std::string_view text) {
  // Four Base64 characters decode to at most three bytes; the extra group covers a short last one,
  // so 10 characters get 9 bytes of room.
  std::string out((text.size() / 4 + 1) * 3, '\0');
  EVP_ENCODE_CTX* ctx = EVP_ENCODE_CTX_new();
  if (ctx == nullptr) return std::nullopt;
  EVP_DecodeInit(ctx);
  int written = 0;
  int tail = 0;
  // OpenSSL takes the length as an int, so longer text is refused before the cast; a negative
  // result means the text is not Base64.
  bool ok =
      text.size() <= INT_MAX && EVP_DecodeUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &written,
                                                 reinterpret_cast<const unsigned char*>(text.data()),
                                                 static_cast<int>(text.size())) >= 0;
  // Final writes any remaining bytes after those already written and returns 1 only on success.
  ok = ok && EVP_DecodeFinal(ctx, reinterpret_cast<unsigned char*>(out.data()) + written, &tail) == 1;
  EVP_ENCODE_CTX_free(ctx);
  if (!ok) return std::nullopt;
  // Cuts the buffer to the bytes actually decoded.
  out.resize(static_cast<std::size_t>(written + tail));
  return out;
}

std::string put_phone_image_on_clipboard(platform::Clipboard& clipboard, std::string_view base64) {
  const auto bytes = decode_base64(base64);
  if (!bytes) return std::string(base64);
  const std::span<const std::uint8_t> encoded(reinterpret_cast<const std::uint8_t*>(bytes->data()),
                                              bytes->size());
  const auto header = picture::read_picture_header(encoded);
  if (!header || !picture::within_picture_limits(*header)) return std::string(base64);
  auto preview = clipboard.write_image(encoded);
  if (!preview) return std::string(base64);
  return std::move(*preview);
}

}  // namespace hv::server
