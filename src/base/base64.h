#pragma once

// Standard Base64 (RFC 4648 alphabet, padded with "="), written into the caller's storage so that a
// buffer kept across calls makes encoding allocation-free.

#include <cstddef>
#include <span>
#include <string>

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

}  // namespace hv::base
