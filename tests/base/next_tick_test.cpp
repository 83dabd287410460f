#include "base/next_tick.h"

#include <gtest/gtest.h>

#include <chrono>

namespace hv::base {
namespace {

using namespace std::chrono_literals;

TEST(NextTick, MissedTicksAreSkippedKeepingTheRhythm) {
  struct Case {
    std::chrono::milliseconds due, now, next;
  };
  const Case cases[] = {
      {0ms, 0ms, 3000ms},     // on time
      {0ms, 2999ms, 3000ms},  // late but before the next one
      {0ms, 3000ms, 6000ms},  // the next one is due right now: skipped
      {0ms, 7000ms, 9000ms},  // two missed
      {3000ms, 3100ms, 6000ms},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(next_tick(c.due, c.now, std::chrono::milliseconds(3000)), c.next) << c.now.count();
  }
  // The watcher's own types: steady-clock time points and a period in seconds.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start{};
  EXPECT_EQ(next_tick(start, start + 9s, std::chrono::duration_cast<Clock::duration>(4s)), start + 12s);
}

}  // namespace
}  // namespace hv::base
