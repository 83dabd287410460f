#pragma once

#include <string_view>

namespace hv::state {

// Debug builds check the lock discipline of the state: the state lock is never taken twice by one thread
// (it is not re-entrant), and nothing that can wait or call out (an emit, a tray call, a settings save, a
// call into input sharing, a wait on a phone's queue) runs while the calling thread holds it.
#ifdef NDEBUG
inline constexpr bool kLockChecks = false;
#else
inline constexpr bool kLockChecks = true;
#endif

// Ends the process with a message naming `operation` when the calling thread holds the state lock (debug
// builds only).
void expect_state_lock_free(std::string_view operation);

// The thread-local mark kept by the state's lock guards.
class StateLockMark {
 public:
  StateLockMark();
  ~StateLockMark();
  StateLockMark(const StateLockMark&) = delete;
  StateLockMark& operator=(const StateLockMark&) = delete;
};

}  // namespace hv::state
