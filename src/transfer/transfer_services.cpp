/*
 * Converts the bytes moved since a start time into mebibytes per second.
 */
#include "transfer/transfer_services.h"

#include <algorithm>

namespace hv::transfer {

float transfer_speed(std::uint64_t bytes, std::chrono::steady_clock::time_point start) {
  // The 1 ms floor keeps an instant measurement from dividing by zero.
  const double seconds =
      std::max(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.001);
  return static_cast<float>(static_cast<double>(bytes) / 1048576.0 / seconds);
}

}  // namespace hv::transfer
