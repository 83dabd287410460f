#pragma once

#include <string>
#include <vector>

namespace hv::platform {

// What the guard found at start.
struct InstanceCheck {
  enum class Outcome {
    only_copy,     // this process is the only copy, and stays the owner for the rest of its life
    another_copy,  // another copy runs (and has been asked to show its main window): this one ends
    no_lock        // a lock could not be made: this copy ends, saying `problem`
  };
  Outcome outcome = Outcome::only_copy;
  // For `no_lock`: what was found where the lock should be, and where.
  std::string problem;
  // For `only_copy`: said once logging runs (a file system that offers no locks: the copy runs without).
  std::vector<std::string> warnings;
};

// Keeps a second copy of the program from running for the same user.
class SingleInstance {
 public:
  virtual ~SingleInstance() = default;

  virtual InstanceCheck ensure_single_instance() = 0;
};

}  // namespace hv::platform
