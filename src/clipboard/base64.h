#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hv::clipboard {

// Standard Base64 with "=" padding required: nothing but the alphabet, a length that is a multiple of 4,
// and at most two "=" at the end. The error says what is wrong.
std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text);

// Standard Base64 with "=" padding, on one line.
std::string encode_base64(std::span<const std::uint8_t> bytes);

}  // namespace hv::clipboard
