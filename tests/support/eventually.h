#pragma once

// Waiting in a test for what another thread or process does.

#include <algorithm>
#include <chrono>
#include <thread>

namespace hv::testing {

// Whether `condition` holds within `limit`, asked again after a short pause until it does; asked once more
// when the limit has passed, so a limit of zero asks once. The pause starts at a millisecond, so the small
// steps most tests wait for cost little, and doubles up to 50 ms, so a costly condition (one that runs a
// program) does not load the machine it waits on. The default limit, ten seconds, is far more than a loaded
// machine under a sanitizer needs for such a step; a test that waits for more passes its own.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::milliseconds(1);
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  return condition();
}

}  // namespace hv::testing
