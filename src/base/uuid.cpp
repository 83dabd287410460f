/*
 * Makes a random version-4 UUID from sixteen bytes that the given fill source supplies.
 */
#include "base/uuid.h"

#include <array>

#include "base/hex.h"

namespace hv::base {

std::string new_uuid_v4(const RandomFill& fill) {
  std::array<std::uint8_t, 16> raw;
  fill(raw);
  raw[6] = static_cast<std::uint8_t>((raw[6] & 0x0f) | 0x40);  // version 4
  // The top two bits become 10, e.g. 0xff gives 0xbf.
  raw[8] = static_cast<std::uint8_t>((raw[8] & 0x3f) | 0x80);  // RFC 4122 variant
  std::string hex = to_hex(raw);
  // The 32 hex digits are cut into groups of 8, 4, 4, 4 and 12.
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
         hex.substr(20);
}

}  // namespace hv::base
