#pragma once

// A stranger on the LAN who holds a server's slots: bare TCP connections from another loopback address
// (127.0.0.2), no TLS, no bytes, each opened again as soon as the PC closes it.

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

}  // namespace hv::testing
