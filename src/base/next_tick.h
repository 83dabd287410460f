#pragma once

namespace hv::base {

// The deadline of the tick after the one due at `due`, seen at `now`, for a task that ticks every
// `period`: ticks missed while the task was busy are skipped rather than fired in a burst, and the rhythm
// set by the first tick is kept.
template <class TimePoint, class Duration>
constexpr TimePoint next_tick(TimePoint due, TimePoint now, Duration period) {
  TimePoint next = due + period;
  if (next <= now) next += ((now - next) / period + 1) * period;
  return next;
}

}  // namespace hv::base
