#pragma once

#include <cstddef>
#include <cstdint>

namespace hv::discovery {

// Whether this tick of the announcement ticker runs a pass. With no phone connected every tick does and
// the counter starts again from 0; with phones connected the counter (8 bits, wrapping) counts the
// ticks and a pass runs when its value before the tick is a multiple of 3, so every third tick. 255 and
// the 0 after it are both multiples of 3: once every 256 ticks two passes follow each other.
constexpr bool tick_runs_pass(std::uint8_t& counter, std::size_t connected_phones) {
  if (connected_phones == 0) {
    counter = 0;
    return true;
  }
  const std::uint8_t before = counter;
  counter = static_cast<std::uint8_t>(counter + 1);
  return before % 3 == 0;
}

}  // namespace hv::discovery
