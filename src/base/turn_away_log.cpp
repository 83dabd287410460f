/*
 * Keeps turned-away connections from flooding the log: the first call to note starts a run and
 * asks for a full line, later calls count connections and distinct addresses, due hands over and
 * resets those counts once per period, and next_due tells the caller when to ask again.
 */
#include "base/turn_away_log.h"

namespace hv::base {

bool TurnAwayLog::note(const Address& source, Clock::time_point now) {
  if (!running_) {
    running_ = true;
    period_start_ = now;
    return true;
  }
  ++counted_.connections;
  if (addresses_.size() < address_cap_) {
    addresses_.insert(source);
  } else if (!addresses_.contains(source)) {
    counted_.more_addresses = true;
  }
  return false;
}

std::optional<TurnAwayLog::Summary> TurnAwayLog::due(Clock::time_point now) {
  if (!running_ || now - period_start_ < every_) return std::nullopt;
  // A period with nothing counted ends the run, so the next note returns true again.
  if (counted_.connections == 0) {
    running_ = false;
    return std::nullopt;
  }
  Summary summary = counted_;
  summary.addresses = addresses_.size();
  counted_ = {};
  addresses_.clear();
  period_start_ = now;
  return summary;
}

std::optional<TurnAwayLog::Clock::time_point> TurnAwayLog::next_due() const {
  if (!running_) return std::nullopt;
  return period_start_ + every_;
}

}  // namespace hv::base
