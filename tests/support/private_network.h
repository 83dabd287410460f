#pragma once

#include <sched.h>

#include <cerrno>
#include <expected>
#include <string>
#include <system_error>
#include <vector>

#include "platform_linux/linux_process_runner.h"

namespace hv::testing {

// The dummy interface's address: broadcasts to 10.77.0.255 stay inside the private network.
inline constexpr const char* kDummyAddress = "10.77.0.1";

// Runs `ip` with `arguments` (inside the private network, once entered).
inline std::expected<void, std::string> run_ip(std::vector<std::string> arguments) {
  platform::LinuxProcessRunner runner;
  platform::ProcessRequest request;
  request.program = "ip";
  request.arguments = arguments;
  request.time_limit = std::chrono::seconds(10);
  auto result = runner.run(request);
  if (!result) return std::unexpected("ip: " + result.error().message);
  if (result->exit_code != 0) return std::unexpected("ip " + arguments[0] + ": " + result->standard_error);
  return {};
}

// Moves the calling thread, and every thread and process it starts afterwards, into a network namespace
// of its own with the loopback interface up, so nothing the test sends can leave the machine. With
// `dummy`, also adds the interface d0 with 10.77.0.1/24 and the default route through it, so that
// broadcasts have somewhere to go (and come back to the namespace's own sockets). Call it before any socket
// or thread is made. Fails (for instance when not root) with a reason; the caller then skips the test rather
// than run it on the real network.
inline std::expected<void, std::string> enter_private_network(bool dummy = false) {
  if (::unshare(CLONE_NEWNET) != 0) {
    return std::unexpected("cannot enter a private network namespace (unshare: " +
                           std::system_category().message(errno) + "); needs root");
  }
  const auto ip = run_ip;
  if (auto up = ip({"link", "set", "lo", "up"}); !up) return up;
  if (!dummy) return {};
  // A kernel without the dummy driver (some containers) still has veth; its peer stays in here too.
  if (!ip({"link", "add", "d0", "type", "dummy"})) {
    if (auto pair = ip({"link", "add", "d0", "type", "veth", "peer", "name", "d1"}); !pair) return pair;
    if (auto up = ip({"link", "set", "d1", "up"}); !up) return up;
  }
  for (auto step : {std::vector<std::string>{"addr", "add", std::string(kDummyAddress) + "/24", "dev", "d0"},
                    std::vector<std::string>{"link", "set", "d0", "up"},
                    // Without a route, datagrams to 255.255.255.255 from an unbound socket fail to send.
                    std::vector<std::string>{"route", "add", "default", "dev", "d0"}}) {
    if (auto done = ip(step); !done) return done;
  }
  return {};
}

}  // namespace hv::testing
