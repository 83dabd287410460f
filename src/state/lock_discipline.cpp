#include "state/lock_discipline.h"

#include <cstdio>
#include <cstdlib>

namespace hv::state {

namespace {

thread_local int held_state_locks = 0;

[[noreturn]] void fail(std::string_view what, std::string_view why) {
  std::fprintf(stderr, "state lock discipline broken: %.*s%.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(why.size()), why.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace

void expect_state_lock_free(std::string_view operation) {
  if constexpr (kLockChecks) {
    if (held_state_locks > 0) fail(operation, " while this thread holds the state lock");
  }
}

// Counted before the lock is asked for, so a second request on the same thread fails loudly instead of
// deadlocking.
StateLockMark::StateLockMark() {
  if constexpr (kLockChecks) {
    if (held_state_locks > 0) fail("the state lock taken again", " by the thread that holds it");
  }
  ++held_state_locks;
}

StateLockMark::~StateLockMark() {
  --held_state_locks;
}

}  // namespace hv::state
