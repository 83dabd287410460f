/*
 * Tracks offending sources in a list ordered by last offence, plus a map from address to list
 * node. offence takes the old record out, trims expired records from the front and the oldest when
 * full, then appends the record with its doubled penalty. standing only reads, and forgive removes
 * the record.
 */
#include "base/source_penalties.h"

#include <algorithm>

namespace hv::base {

void SourcePenalties::offence(const Address& source, Clock::time_point now) {
  if (rules_.capacity == 0) return;
  Record record;
  record.source = source;
  if (auto found = records_.find(source); found != records_.end()) {
    // A record older than `memory` is not carried over, so counting restarts from zero offences.
    if (now - found->second->last < rules_.memory) record = *found->second;
    order_.erase(found->second);
    records_.erase(found);
  }
  // Records past their memory are at the front; a full table then forgets the oldest.
  while (!order_.empty() &&
         (now - order_.front().last >= rules_.memory || records_.size() >= rules_.capacity)) {
    records_.erase(order_.front().source);
    order_.pop_front();
  }
  ++record.offences;
  auto penalty = rules_.first;
  // With the defaults, offences 1, 2, 3 give 2 s, 4 s and 8 s. The ninth gives 512 s, cut to 300
  // s; doubling stops once the penalty reaches `longest`.
  for (std::uint32_t repeat = 1; repeat < record.offences && penalty < rules_.longest; ++repeat) penalty *= 2;
  record.last = now;
  record.until = now + std::min(penalty, rules_.longest);
  order_.push_back(record);
  records_.emplace(source, std::prev(order_.end()));
}

SourcePenalties::Standing SourcePenalties::standing(const Address& source, Clock::time_point now) const {
  const auto found = records_.find(source);
  // An expired record still stored counts as clean.
  if (found == records_.end() || now - found->second->last >= rules_.memory) return Standing::clean;
  // Here the source offended within `memory` but its penalty has run out.
  return now < found->second->until ? Standing::penalised : Standing::known;
}

void SourcePenalties::forgive(const Address& source) {
  const auto found = records_.find(source);
  if (found == records_.end()) return;
  order_.erase(found->second);
  records_.erase(found);
}

}  // namespace hv::base
