#include "base/base64.h"

#include <openssl/evp.h>

namespace hv::base {

namespace {

// EVP_EncodeBlock counts in int; larger inputs go through in pieces of whole three-byte groups.
constexpr std::size_t kMaxPiece = 3u << 28;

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

}  // namespace hv::base
