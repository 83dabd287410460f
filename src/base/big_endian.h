#pragma once

// Unsigned integers in network byte order, as the frame prefixes and the video packet headers carry them.

#include <concepts>
#include <cstddef>

namespace hv::base {

// The integer in the sizeof(T) bytes at p, most significant first.
template <std::unsigned_integral T>
constexpr T read_big_endian(const unsigned char* p) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>((value << 8) | p[i]);
  return value;
}

// Writes `value` to the sizeof(T) bytes at p, most significant first.
template <std::unsigned_integral T>
constexpr void write_big_endian(T value, unsigned char* p) {
  for (std::size_t i = sizeof(T); i-- > 0;) {
    p[i] = static_cast<unsigned char>(value);
    value = static_cast<T>(value >> 8);
  }
}

}  // namespace hv::base
