#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace hv::base {

// Each byte as two lower-case hexadecimal digits, high half first.
std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace hv::base
