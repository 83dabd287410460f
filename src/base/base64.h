#pragma once

// Standard Base64 (RFC 4648 alphabet, padded with "="). The encoder can write into the caller's storage, so
// that a buffer kept across calls makes encoding allocation-free.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hv::base {

// Characters the encoding of `size` bytes takes.
constexpr std::size_t base64_encoded_size(std::size_t size) {
  return (size + 2) / 3 * 4;
}

// Writes the encoding of `bytes` to `out`, which has room for base64_encoded_size(bytes.size()) + 1
// characters (the last one is scratch). Answers the number of characters written, without the scratch.
std::size_t base64_encode_to(std::span<const unsigned char> bytes, char* out);

// Appends the encoding of `bytes` to `out`; grows `out` only when its capacity is too small.
void base64_append(std::span<const unsigned char> bytes, std::string& out);

// The encoding of `bytes`, on one line.
std::string encode_base64(std::span<const std::uint8_t> bytes);

// Standard Base64 with "=" padding required: nothing but the alphabet, a length that is a multiple of 4,
// and at most two "=" at the end. The error says what is wrong.
std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text);

}  // namespace hv::base
