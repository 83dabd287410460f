#include "base/base64.h"

#include <openssl/evp.h>

#include <climits>

namespace hv::base {

namespace {

// EVP_EncodeBlock counts in int; larger inputs go through in pieces of whole three-byte groups.
constexpr std::size_t kMaxPiece = 3u << 28;

bool in_alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

std::size_t base64_encode_to(std::span<const unsigned char> bytes, char* out) {
  std::size_t written = 0;
  while (!bytes.empty()) {
    const std::size_t piece = bytes.size() < kMaxPiece ? bytes.size() : kMaxPiece;
    // Writes a NUL after the text, which the scratch character takes.
    written += static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out + written),
                                                        bytes.data(), static_cast<int>(piece)));
    bytes = bytes.subspan(piece);
  }
  return written;
}

void base64_append(std::span<const unsigned char> bytes, std::string& out) {
  const std::size_t old = out.size();
  // No zero-filling of the room first: the encoder writes every character of it.
  out.resize_and_overwrite(old + base64_encoded_size(bytes.size()) + 1, [&](char* text, std::size_t) {
    return old + base64_encode_to(bytes, text + old);
  });
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  std::string out;
  base64_append(bytes, out);
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected(std::string("Invalid Base64 length"));
  if (text.size() > INT_MAX) return std::unexpected(std::string("Base64 text too long"));
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  for (std::size_t i = 0; i + padding < text.size(); ++i) {
    if (!in_alphabet(text[i])) return std::unexpected("Invalid Base64 symbol at offset " + std::to_string(i));
  }
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  if (text.empty()) return out;
  // The text is checked above, so the block decoder only has to turn quads into bytes.
  const int written = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(text.size()));
  if (written < 0) return std::unexpected(std::string("Invalid Base64 text"));
  out.resize(static_cast<std::size_t>(written) - padding);
  return out;
}

}  // namespace hv::base
