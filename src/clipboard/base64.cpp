/*
 * Decodes and encodes standard padded Base64 with OpenSSL's block functions. Decoding checks
 * length, size and alphabet itself and leaves only the quad-to-byte work to EVP_DecodeBlock;
 * encoding feeds EVP_EncodeBlock in int-sized pieces.
 */
#include "clipboard/base64.h"

#include <openssl/evp.h>

#include <climits>

namespace hv::clipboard {
namespace {

bool in_alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text) {
  // Each check comes before any decoding, so EVP_DecodeBlock only sees whole quads.
  if (text.size() % 4 != 0) return std::unexpected(std::string("Invalid Base64 length"));
  // EVP_DecodeBlock takes the length as an int.
  if (text.size() > INT_MAX) return std::unexpected(std::string("Base64 text too long"));
  // Counts at most two trailing "="; a third one back, or any "=" inside, fails the alphabet check
  // below.
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  for (std::size_t i = 0; i + padding < text.size(); ++i) {
    if (!in_alphabet(text[i])) return std::unexpected("Invalid Base64 symbol at offset " + std::to_string(i));
  }
  // EVP_DecodeBlock writes three bytes per quad and counts padding as zero bytes, so this size
  // fits and the padding is taken off afterwards: "TWE=" gives 3 written minus 1, so 2 bytes.
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  if (text.empty()) return out;
  // The text is checked above, so the block decoder only has to turn quads into bytes.
  const int written = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(text.size()));
  if (written < 0) return std::unexpected(std::string("Invalid Base64 text"));
  out.resize(static_cast<std::size_t>(written) - padding);
  return out;
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  // One byte more than the quads, because EVP_EncodeBlock ends its output with a NUL; the string
  // is cut back to `at` afterwards.
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
  std::size_t done = 0;
  std::size_t at = 0;
  // EVP_EncodeBlock takes an int length: large inputs go in pieces of whole 3-byte groups.
  constexpr std::size_t kPiece = 3 * 1024 * 1024;
  while (done < bytes.size()) {
    // kPiece is a multiple of three, so only the last piece can end in padding.
    const std::size_t n = std::min(kPiece, bytes.size() - done);
    at += static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()) + at,
                                                   bytes.data() + done, static_cast<int>(n)));
    done += n;
  }
  out.resize(at);
  return out;
}

}  // namespace hv::clipboard
