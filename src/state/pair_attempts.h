#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "state/device_map.h"

namespace hv::state {

inline constexpr std::uint32_t kPairFailureLimit = 5;
inline constexpr std::chrono::seconds kPairLockoutWindow{60};
// Addresses remembered at once; a flood of addresses cannot grow the map beyond this.
inline constexpr std::size_t kPairAttemptsCapacity = 512;

using PairAttempts = std::map<std::string, PairAttempt>;
using SteadyTime = std::chrono::steady_clock::time_point;

// Whole seconds from `since` to `now`.
std::int64_t whole_seconds_between(SteadyTime since, SteadyTime now);

// True while the address has five failures or more, the last one less than 60 whole seconds ago.
bool is_locked_out(const PairAttempts& attempts, std::string_view address, SteadyTime now);

// Forgets every address whose last failure is 60 whole seconds old or older.
void prune_pair_attempts(PairAttempts& attempts, SteadyTime now);

// The entry with the oldest last failure (the first met among equals); end() when empty.
PairAttempts::iterator oldest_pair_attempt(PairAttempts& attempts);

// Forgets the address's failures: it has just proven itself.
void forget_pair_failures(PairAttempts& attempts, const std::string& address);

// Counts one failure of the address: prunes, makes room when full, then adds one within the window or
// starts again at one after it.
void record_pair_failure(PairAttempts& attempts, const std::string& address, SteadyTime now);

}  // namespace hv::state
