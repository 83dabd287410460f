#pragma once

// Base64 in its two forms: standard (RFC 4648 alphabet, padded with "=") and URL-safe without padding, as
// JWTs and PKCE use it. One codec serves both, told the alphabet and the padding by a Base64Form. The encoder
// can write into the caller's storage, so that a buffer kept across calls makes encoding allocation-free.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hv::base {

// How a Base64 text is written: the two symbols after the letters and digits, and whether "=" pads the last
// group to four characters. The encoder knows the symbols of the two forms below and no others.
struct Base64Form {
  char symbol62;
  char symbol63;
  bool padded;
};
inline constexpr Base64Form kBase64Standard{'+', '/', true};
inline constexpr Base64Form kBase64Url{'-', '_', false};

// Characters the encoding of `size` bytes takes.
constexpr std::size_t base64_encoded_size(std::size_t size, Base64Form form = kBase64Standard) {
  return form.padded ? (size + 2) / 3 * 4 : (size * 4 + 2) / 3;
}

// Writes the encoding of `bytes` to `out`, which has room for base64_encoded_size(bytes.size(), form) + 1
// characters (the last one is scratch). Answers the number of characters written, without the scratch.
std::size_t base64_encode_to(std::span<const unsigned char> bytes, char* out,
                             Base64Form form = kBase64Standard);

// Appends the encoding of `bytes` to `out`; grows `out` only when its capacity is too small.
void base64_append(std::span<const unsigned char> bytes, std::string& out, Base64Form form = kBase64Standard);

// The standard encoding of `bytes`, on one line.
std::string encode_base64(std::span<const std::uint8_t> bytes);

// Standard Base64 with "=" padding required: nothing but the alphabet, a length that is a multiple of 4,
// and at most two "=" at the end. The error says what is wrong.
std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text);

// The URL-safe, unpadded encoding of `bytes`.
std::string encode_base64url(std::string_view bytes);

// Strict URL-safe decoding: "=" is refused, as is any byte outside the URL-safe alphabet, a length that
// leaves a single character in the last group, and a last character whose unused low bits are not zero (so
// every byte string has exactly one accepted text). The error says what is wrong.
std::expected<std::string, std::string> decode_base64url(std::string_view text);

}  // namespace hv::base
