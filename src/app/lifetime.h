#pragma once

#include <atomic>

namespace hv::app {

// Once-per-process values of the program's lifetime, made once by the program (and afresh by each test).
struct Lifetime {
  // Set (never cleared) only on the way out; until then every exit request of the shell is refused.
  std::atomic<bool> quitting{false};
};

}  // namespace hv::app
