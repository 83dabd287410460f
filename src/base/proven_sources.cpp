#include "base/proven_sources.h"

namespace hv::base {

void ProvenSources::prove(const Address& source, Clock::time_point now) {
  if (rules_.capacity == 0) return;
  std::lock_guard lock(mutex_);
  if (auto found = entries_.find(source); found != entries_.end()) {
    order_.erase(found->second);
    entries_.erase(found);
  }
  // Lapsed entries are at the front; a full table then forgets the oldest.
  while (!order_.empty() &&
         (now - order_.front().proved >= rules_.lasts || entries_.size() >= rules_.capacity)) {
    entries_.erase(order_.front().source);
    order_.pop_front();
  }
  order_.push_back({source, now});
  entries_.emplace(source, std::prev(order_.end()));
}

bool ProvenSources::holds(const Address& source, Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(source);
  return found != entries_.end() && now - found->second->proved < rules_.lasts;
}

std::size_t ProvenSources::remembered() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace hv::base
