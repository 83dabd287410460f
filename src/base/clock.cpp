/*
 * Reads the system clock as whole milliseconds since the Unix epoch.
 */
#include "base/clock.h"

#include <chrono>

namespace hv::base {

std::int64_t now_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace hv::base
