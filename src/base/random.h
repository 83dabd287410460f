#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace hv::base {

// Fills a buffer with random bytes. Production code uses csprng_fill; tests pass their own sequence.
using RandomFill = std::function<void(std::span<std::uint8_t>)>;

// OpenSSL's cryptographically secure generator (per-thread state inside OpenSSL). A generator that cannot
// deliver ends the process: nothing secret may be made from weaker bytes.
void csprng_fill(std::span<std::uint8_t> out);

// Six decimal digits, uniform over 000000..999999.
std::string generate_pairing_pin(const RandomFill& fill = csprng_fill);

// 32 random bytes as 64 lower-case hexadecimal digits.
std::string random_hex_token(const RandomFill& fill = csprng_fill);

}  // namespace hv::base
