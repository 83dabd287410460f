#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace hv::testing {

// Under CI (CI=true) every facility the tests lean on (a network namespace, Xvfb, a session bus, an outside
// program) must be there, so a test that finds one missing fails instead of skipping.
inline bool facilities_required() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

// The exit status of a test program that skipped cases and failed none; CTest reports it as skipped
// (SKIP_RETURN_CODE), not passed.
inline constexpr int kSkippedExit = 77;

// RUN_ALL_TESTS for a test program that CTest runs as one test.
inline int run_all_tests() {
  const int result = RUN_ALL_TESTS();
  return result == 0 && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0 ? kSkippedExit : result;
}

}  // namespace hv::testing

// Skips the test for want of `what`, a facility of the machine, or fails it under CI. Like GTEST_SKIP, it
// returns from the calling function.
#define HV_MISSING_FACILITY(what)                                                                    \
  do {                                                                                               \
    if (::hv::testing::facilities_required()) GTEST_FAIL() << (what) << " (required under CI=true)"; \
    GTEST_SKIP() << (what);                                                                          \
  } while (false)
