/*
 * Converts between bytes and unpadded URL-safe Base64. Encoding packs each three bytes into 24
 * bits and emits four symbols. Decoding first checks every character and the length. It then
 * shifts six bits per symbol into an accumulator and emits a byte whenever eight are held.
 */
#include "google_auth/base64url.h"

#include <fmt/format.h>

#include <cstdint>

namespace hv::google_auth {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int symbol_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

}  // namespace

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                       static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const size_t rest = bytes.size() - i;
  // A one-byte tail gives two symbols and a two-byte tail gives three, with no '=' added; e.g. "A"
  // (0x41) becomes 0x410000, whose indices are 16 and 16, so the output is "QQ".
  if (rest == 1) {
    const uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    const uint32_t v = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::expected<std::string, std::string> base64url_decode(std::string_view text) {
  // Every character is checked before any decoding, so the error can name the first bad offset.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '=') return std::unexpected(fmt::format("padding is not allowed (offset {})", i));
    if (symbol_value(text[i]) < 0) {
      return std::unexpected(fmt::format("invalid symbol {} at offset {}",
                                         static_cast<unsigned>(static_cast<uint8_t>(text[i])), i));
    }
  }
  // A lone last symbol holds only six bits, too few for a byte, so a text such as "Q" or any
  // five-character text is refused.
  if (text.size() % 4 == 1) return std::unexpected(std::string("invalid input length"));

  std::string out;
  out.reserve(text.size() * 3 / 4);
  // acc is unsigned, so bits shifted off its top are harmless; only its low bits are ever read.
  uint32_t acc = 0;
  int bits = 0;
  for (const char c : text) {
    acc = (acc << 6) | static_cast<uint32_t>(symbol_value(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // 2 or 4 bits are left over after a short last group; they must be zero.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    // Example: "QQ" leaves 4 bits of value 0 and decodes to "A", while "QR" leaves a 1 in those
    // bits and is refused.
    const size_t last = text.size() - 1;
    return std::unexpected(fmt::format("invalid last symbol {} at offset {}",
                                       static_cast<unsigned>(static_cast<uint8_t>(text[last])), last));
  }
  return out;
}

}  // namespace hv::google_auth
