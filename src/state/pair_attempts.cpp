/*
 * Keeps per-address pairing failures in a map bounded by kPairAttemptsCapacity with a 60-second
 * window, plus one PIN budget shared by all addresses whose pauses double in length.
 * record_pair_failure prunes, evicts, then counts; is_locked_out only reads.
 */
#include "state/pair_attempts.h"

#include <algorithm>
#include <limits>

namespace hv::state {

std::int64_t whole_seconds_between(SteadyTime since, SteadyTime now) {
  // duration_cast truncates toward zero, so 59.9 s counts as 59 and is still inside the window.
  return std::chrono::duration_cast<std::chrono::seconds>(now - since).count();
}

bool is_locked_out(const PairAttempts& attempts, std::string_view address, SteadyTime now) {
  // The map's default comparator is not transparent, so the view is turned into a std::string for
  // the lookup.
  const auto it = attempts.find(std::string(address));
  return it != attempts.end() && it->second.failures >= kPairFailureLimit &&
         whole_seconds_between(it->second.last_failure, now) < kPairLockoutWindow.count();
}

void prune_pair_attempts(PairAttempts& attempts, SteadyTime now) {
  std::erase_if(attempts, [now](const auto& entry) {
    return whole_seconds_between(entry.second.last_failure, now) >= kPairLockoutWindow.count();
  });
}

PairAttempts::iterator oldest_pair_attempt(PairAttempts& attempts) {
  auto oldest = attempts.begin();
  for (auto it = attempts.begin(); it != attempts.end(); ++it) {
    if (it->second.last_failure < oldest->second.last_failure) oldest = it;
  }
  return oldest;
}

void forget_pair_failures(PairAttempts& attempts, const std::string& address) {
  attempts.erase(address);
}

void record_pair_failure(PairAttempts& attempts, const std::string& address, SteadyTime now) {
  prune_pair_attempts(attempts, now);
  // Only a new address needs room; the map is non-empty here, and after the prune the evicted
  // entry is the one nearest to expiring.
  if (attempts.size() >= kPairAttemptsCapacity && !attempts.contains(address)) {
    attempts.erase(oldest_pair_attempt(attempts));
  }
  // A new entry starts at zero with last_failure now, so the branch below takes it to one.
  auto [it, inserted] = attempts.try_emplace(address, PairAttempt{0, now});
  auto& entry = it->second;
  if (whole_seconds_between(entry.last_failure, now) < kPairLockoutWindow.count()) {
    if (entry.failures < std::numeric_limits<std::uint32_t>::max()) ++entry.failures;
  } else {
    entry.failures = 1;
  }
  entry.last_failure = now;
}

std::chrono::seconds pin_pause_length(std::uint32_t earlier_pauses) {
  // Past six doublings the pause is an hour anyway; the shift stays small.
  const auto doubled = kFirstPinPause * (1 << std::min<std::uint32_t>(earlier_pauses, 6));
  // Examples: 0 earlier pauses give 60 s, 3 give 480 s, 6 or more give 3840 s, cut to 3600 s.
  return std::min<std::chrono::seconds>(doubled, kLongestPinPause);
}

std::optional<std::chrono::steady_clock::duration> pin_pause_left(const PinBudget& budget, SteadyTime now) {
  if (!budget.paused_until || *budget.paused_until <= now) return std::nullopt;
  return *budget.paused_until - now;
}

bool count_wrong_pin(PinBudget& budget, SteadyTime now) {
  // The tenth wrong PIN spends the budget; the pause length uses the pauses before this one, then
  // that count grows, saturating.
  if (++budget.wrong_pins < kWrongPinBudget) return false;
  budget.wrong_pins = 0;
  budget.paused_until = now + pin_pause_length(budget.pauses);
  if (budget.pauses < std::numeric_limits<std::uint32_t>::max()) ++budget.pauses;
  return true;
}

void reset_pin_budget(PinBudget& budget) {
  budget = PinBudget{};
}

}  // namespace hv::state
