#pragma once

// A stranger on the LAN who holds a server's slots: connections from other loopback addresses (Linux routes
// all of 127/8 to lo) that never prove themselves, each opened again as soon as the PC closes it. Bare TCP
// (no TLS, no bytes), or a TLS handshake completed and then silence. Or a stranger with endless addresses,
// who never uses one twice.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace hv::testing {

// Where the stranger's connections come from and how far each goes.
struct StrangerShape {
  int addresses = 1;                // loopback addresses counted up from `first`
  int per_address = 1;              // connections held from each
  bool tls = false;                 // each completes its TLS handshake, then says nothing
  std::string first = "127.0.0.2";  // IPv4
};

// Bare connections (not a byte sent) opened at a steady rate, in turn to each of `ports` on 127.0.0.1, each
// from a loopback address never used before (counted up from `first`, skipping those ending in 0 or 255),
// each held until the PC closes it.
struct FreshAddresses {
  std::vector<std::uint16_t> ports;
  int per_second = 300;
  std::string first = "127.1.0.1";  // IPv4
};

class Stranger {
 public:
  // Starts holding `count` bare connections to 127.0.0.1:`port` from `source`. It stops by itself after
  // `lifetime`, or once it has opened `max_connections`, whichever comes first.
  Stranger(std::uint16_t port, int count, std::string source = "127.0.0.2",
           std::chrono::seconds lifetime = std::chrono::minutes(5), std::uint64_t max_connections = 5'000'000)
      : Stranger(port, StrangerShape{1, count, false, std::move(source)}, lifetime, max_connections) {}
  Stranger(std::uint16_t port, StrangerShape shape, std::chrono::seconds lifetime = std::chrono::minutes(5),
           std::uint64_t max_connections = 5'000'000);
  explicit Stranger(FreshAddresses flood, std::chrono::seconds lifetime = std::chrono::minutes(5));
  Stranger(const Stranger&) = delete;
  Stranger& operator=(const Stranger&) = delete;
  ~Stranger();

  // Connections opened so far, the first `addresses` × `per_address` among them; more means the PC has
  // closed some of them.
  std::uint64_t opened() const { return opened_.load(); }
  // TLS handshakes completed so far.
  std::uint64_t handshakes() const { return handshakes_.load(); }

 private:
  void run(std::uint16_t port, StrangerShape shape, std::chrono::seconds lifetime,
           std::uint64_t max_connections);
  void run(const FreshAddresses& flood, std::chrono::seconds lifetime);

  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> opened_{0};
  std::atomic<std::uint64_t> handshakes_{0};
  std::thread thread_;
};

// How long a phone's exchange beside a stranger may take in a test: it fails when the phone is pushed out,
// however long it waits, so the bound only catches a hang. A busy machine has been seen to take 4.6 s where
// an idle one takes well under 0.1 s; bench/control_link_bench.cpp (--only strangers) measures the time.
inline constexpr std::chrono::seconds kStrangerExchangeBound{60};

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
