#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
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

// Wrong PINs judged over all addresses together before pairing by PIN pauses for everyone. The lockout
// above counts per address, and a stranger holding many addresses (all of 127/8 on this PC, every free
// address of a LAN) would otherwise guess on for ever; with the pause a day holds a few hundred guesses.
inline constexpr std::uint32_t kWrongPinBudget = 10;
// The first pause; each later one before a reset is twice as long, up to the longest.
inline constexpr std::chrono::seconds kFirstPinPause{60};
inline constexpr std::chrono::seconds kLongestPinPause{3'600};

// The budget of wrong PINs all addresses share. `wrong_pins` counts the wrong PINs judged since the budget
// was last reset or last spent: spending it starts a pause and the count again at zero, and no PIN is
// judged during a pause, so the next ten come after it ends. `pauses` counts the pauses since the last
// reset and sets the next one's length; only a reset (a new PIN, a pairing by PIN) brings it back to the
// first. A stored token and the Google check do not touch it.
struct PinBudget {
  std::uint32_t wrong_pins = 0;
  std::uint32_t pauses = 0;
  std::optional<SteadyTime> paused_until;
};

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

// The length of a pause that follows `earlier_pauses` others since the last reset: 60 s, doubled for each,
// at most an hour.
std::chrono::seconds pin_pause_length(std::uint32_t earlier_pauses);

// How long pairing by PIN stays paused from `now`; none when it is not paused.
std::optional<std::chrono::steady_clock::duration> pin_pause_left(const PinBudget& budget, SteadyTime now);

// Counts one wrong PIN, judged at `now` while no pause holds. True when it spends the budget: the pause
// starts at `now`.
bool count_wrong_pin(PinBudget& budget, SteadyTime now);

// A new PIN, or a pairing by PIN: the count, the pause and its doubling start again.
void reset_pin_budget(PinBudget& budget);

}  // namespace hv::state
