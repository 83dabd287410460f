#pragma once

// A stranger on the LAN who holds a server's slots: bare TCP connections from another loopback address
// (127.0.0.2), no TLS, no bytes, each opened again as soon as the PC closes it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace hv::testing {

class Stranger {
 public:
  // Starts holding `count` connections to 127.0.0.1:`port` from `source`. It stops by itself after
  // `lifetime`, or once it has opened `max_connections`, whichever comes first.
  Stranger(std::uint16_t port, int count, std::string source = "127.0.0.2",
           std::chrono::seconds lifetime = std::chrono::minutes(5),
           std::uint64_t max_connections = 5'000'000);
  Stranger(const Stranger&) = delete;
  Stranger& operator=(const Stranger&) = delete;
  ~Stranger();

  // Connections opened so far, the first `count` among them; more than `count` means the PC has closed
  // some of them.
  std::uint64_t opened() const { return opened_.load(); }

 private:
  void run(std::uint16_t port, int count, std::string source, std::chrono::seconds lifetime,
           std::uint64_t max_connections);

  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> opened_{0};
  std::thread thread_;
};

// Runs `attempt` (a phone's connection beside the stranger) `times` times; each must be done within
// `bound`. The slowest is recorded as the test's property "slowest_ms".
template <typename Attempt>
void expect_each_within(int times, std::chrono::steady_clock::duration bound, Attempt attempt) {
  auto slowest = std::chrono::steady_clock::duration::zero();
  for (int i = 0; i < times; ++i) {
    SCOPED_TRACE(i);
    const auto begun = std::chrono::steady_clock::now();
    attempt(i);
    if (::testing::Test::HasFatalFailure()) return;
    const auto took = std::chrono::steady_clock::now() - begun;
    EXPECT_LT(took, bound);
    slowest = std::max(slowest, took);
  }
  ::testing::Test::RecordProperty(
      "slowest_ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()));
}

}  // namespace hv::testing
