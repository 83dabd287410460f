#pragma once

namespace hv::platform {

// Keeps a second copy of the program from running for the same user.
class SingleInstance {
 public:
  virtual ~SingleInstance() = default;

  // True when this process is the only copy; it stays the owner for the rest of its life. False when
  // another copy runs (which has been asked to show its main window) or the guard cannot be made.
  virtual bool ensure_single_instance() = 0;
};

}  // namespace hv::platform
