#include "base/random.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/hex.h"
#include "base/logger.h"

namespace hv::base {

void csprng_fill(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    int chunk = static_cast<int>(std::min<std::size_t>(out.size(), INT_MAX));
    if (RAND_bytes(out.data(), chunk) != 1) {
      logger()->critical("CSPRNG failure");
      std::abort();
    }
    out = out.subspan(static_cast<std::size_t>(chunk));
  }
}

std::string generate_pairing_pin(const RandomFill& fill) {
  constexpr std::uint64_t kRange = 1'000'000;
  // Multiply-and-reject (Lemire): the high half of v * range is uniform once the low halves that would
  // over-represent some values are thrown away. 4,095,999,999 = range << 12 (its leading zero bits) - 1.
  constexpr std::uint32_t kZone = 4'095'999'999u;
  for (;;) {
    std::array<std::uint8_t, 4> raw;
    fill(raw);
    std::uint32_t v;
    std::memcpy(&v, raw.data(), sizeof v);
    std::uint64_t product = static_cast<std::uint64_t>(v) * kRange;
    if (static_cast<std::uint32_t>(product) > kZone) continue;
    return fmt::format("{:06}", static_cast<std::uint32_t>(product >> 32));
  }
}

std::string random_hex_token(const RandomFill& fill) {
  std::array<std::uint8_t, 32> raw;
  fill(raw);
  return to_hex(raw);
}

}  // namespace hv::base
