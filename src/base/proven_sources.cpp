/*
 * Keeps proven addresses in a list ordered by last proof, plus a hash map from address to list
 * node, so lookup and removal cost no scan. prove and renew put the address at the end through
 * insert, which first trims lapsed entries at the front and, when full, the oldest. forget has to
 * scan the list, since the map is keyed by address and not by mark. Every public member takes the
 * mutex, and the watcher is called only after it is released.
 */
#include "base/proven_sources.h"

#include <algorithm>
#include <utility>

#include "base/sha256.h"

namespace hv::base {

std::string ProvenSources::token_mark(std::string_view token) {
  return sha256_hex(token);
}

void ProvenSources::insert(Kept entry, Clock::time_point now) {
  // Removing the old entry first keeps one entry per address and lets the renewed one move to the
  // end.
  if (auto found = entries_.find(entry.source); found != entries_.end()) {
    order_.erase(found->second);
    entries_.erase(found);
  }
  // Lapsed entries are at the front; a full table then forgets the oldest.
  while (!order_.empty() &&
         (now - order_.front().proved >= rules_.lasts || entries_.size() >= rules_.capacity)) {
    entries_.erase(order_.front().source);
    order_.pop_front();
  }
  // The source is copied before `entry` is moved into the list.
  const Address source = entry.source;
  order_.push_back(std::move(entry));
  // List iterators stay valid while other nodes are added or erased, so the map's stored iterators
  // remain usable.
  entries_.emplace(source, std::prev(order_.end()));
}

void ProvenSources::prove(const Address& source, const std::string& mark, Clock::time_point now) {
  // A table of capacity zero keeps nothing and reports no change.
  if (rules_.capacity == 0) return;
  Change change = Change::added;
  {
    std::lock_guard lock(mutex_);
    // Only the same token within `lasts` counts as a renewal. A new address, another token, or a
    // lapsed entry reports `added`.
    if (auto found = entries_.find(source); found != entries_.end() && found->second->mark == mark &&
                                            now - found->second->proved < rules_.lasts) {
      change = Change::renewed;
    }
    insert({source, mark, now}, now);
  }
  changed(change);
}

void ProvenSources::renew(const Address& source, const std::string& mark, Clock::time_point now) {
  {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(source);
    // An address forgotten or proved by another token since the connection began is not brought
    // back by its end.
    if (found == entries_.end() || found->second->mark != mark) return;
    insert({source, mark, now}, now);
  }
  changed(Change::renewed);
}

void ProvenSources::forget(const std::string& mark) {
  std::size_t forgotten = 0;
  {
    std::lock_guard lock(mutex_);
    for (auto it = order_.begin(); it != order_.end();) {
      if (it->mark != mark) {
        ++it;
        continue;
      }
      entries_.erase(it->source);
      it = order_.erase(it);
      ++forgotten;
    }
  }
  // The watcher hears of a forget only when at least one address went.
  if (forgotten > 0) changed(Change::forgotten);
}

bool ProvenSources::holds(const Address& source, Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(source);
  // A lapsed entry stays stored (remembered() counts it) but gives no standing.
  return found != entries_.end() && now - found->second->proved < rules_.lasts;
}

std::size_t ProvenSources::remembered() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::vector<ProvenSources::Kept> ProvenSources::kept(Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  std::vector<Kept> out;
  for (const Kept& entry : order_) {
    // The list order makes the result oldest first.
    if (now - entry.proved < rules_.lasts) out.push_back(entry);
  }
  return out;
}

void ProvenSources::restore(const std::vector<Kept>& addresses, Clock::time_point now) {
  if (rules_.capacity == 0) return;
  // Oldest first, ties in the given order. (Not stable_sort: libstdc++'s asks for a buffer through a call
  // that C++17 deprecated, which clang warns of.)
  std::vector<std::size_t> order(addresses.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorting by (time, index) keeps equal times in their given order, which a plain sort alone
  // would not promise.
  std::ranges::sort(order, [&](std::size_t a, std::size_t b) {
    return std::pair(addresses[a].proved, a) < std::pair(addresses[b].proved, b);
  });
  std::vector<Kept> oldest_first;
  oldest_first.reserve(order.size());
  for (const std::size_t i : order) oldest_first.push_back(addresses[i]);
  {
    std::lock_guard lock(mutex_);
    for (Kept& entry : oldest_first) {
      if (now - entry.proved >= rules_.lasts) continue;
      if (auto found = entries_.find(entry.source); found != entries_.end()) {
        // The table's own proof is as late or later, so it is kept.
        if (found->second->proved >= entry.proved) continue;
        order_.erase(found->second);
        entries_.erase(found);
      }
      if (entries_.size() >= rules_.capacity) {
        // For example, with capacity 1 and a front proved at t=5, an entry from t=3 is skipped
        // rather than evicting a newer one.
        if (order_.front().proved > entry.proved) continue;  // it would be the first to go
        entries_.erase(order_.front().source);
        order_.pop_front();
      }
      // In its place by time of proof, which is the end unless the table knew later proofs already.
      auto at = order_.end();
      while (at != order_.begin() && std::prev(at)->proved > entry.proved) --at;
      const Address source = entry.source;
      entries_.emplace(source, order_.insert(at, std::move(entry)));
    }
  }
}

}  // namespace hv::base
