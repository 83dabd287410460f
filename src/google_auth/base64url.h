// Base64 with the URL-safe alphabet and no padding, as JWTs and PKCE use it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace hv::google_auth {

std::string base64url_encode(std::string_view bytes);

// Strict decoding: "=" is refused, as is any byte outside the URL-safe alphabet, a length that leaves a
// single character in the last group, and a last character whose unused low bits are not zero (so every
// byte string has exactly one accepted text).
std::expected<std::string, std::string> base64url_decode(std::string_view text);

}  // namespace hv::google_auth
