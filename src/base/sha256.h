#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace hv::base {

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);

}  // namespace hv::base
