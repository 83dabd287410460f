#include "base/connection_permits.h"

#include <algorithm>
#include <tuple>

namespace hv::base {
namespace {

// An IPv4 peer seen through an IPv6 socket is the same source as over IPv4.
ConnectionPermits::Address plain(const ConnectionPermits::Address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  return address;
}

}  // namespace

void ConnectionPermits::Permit::on_give_way(std::function<void()> action) {
  std::unique_lock lock(shared_->mutex);
  if (!slot_->gave_way) {
    slot_->give_way = std::move(action);
    return;
  }
  lock.unlock();
  action();
}

void ConnectionPermits::Permit::handshake_done() {
  std::lock_guard lock(shared_->mutex);
  slot_->stage = Stage::waiting_first_message;
  slot_->since = shared_->now();
}

void ConnectionPermits::Permit::first_message_read() {
  std::lock_guard lock(shared_->mutex);
  slot_->stage = Stage::judged;
}

bool ConnectionPermits::Permit::prove(std::string_view token) {
  std::string mark = ProvenSources::token_mark(token);  // outside the lock: a hash
  std::lock_guard lock(shared_->mutex);
  if (slot_->gave_way) return false;
  slot_->proven = true;
  slot_->mark = std::move(mark);
  slot_->give_way = nullptr;  // never needed again
  shared_->penalties.forgive(slot_->source);
  shared_->proven->prove(slot_->source, slot_->mark, shared_->now());
  return true;
}

void ConnectionPermits::Permit::release() {
  if (!slot_) return;
  {
    std::lock_guard lock(shared_->mutex);
    // One that gave way is no longer held, and did nothing wrong.
    if (!slot_->gave_way) {
      std::erase(shared_->held, slot_);
      if (slot_->proven) {
        shared_->proven->renew(slot_->source, slot_->mark, shared_->now());
      } else {
        shared_->penalties.offence(slot_->source, shared_->now());
      }
    }
  }
  slot_.reset();
  shared_.reset();
}

std::optional<ConnectionPermits::Permit> ConnectionPermits::try_acquire(const Address& source) {
  auto slot = std::make_shared<Slot>();
  slot->source = plain(source);
  std::lock_guard lock(shared_->mutex);
  auto& held = shared_->held;
  const auto now = shared_->now();
  if (held.size() >= shared_->limit) {
    const auto& proven = *shared_->proven;
    const auto& penalties = shared_->penalties;
    const bool from_proven = proven.holds(slot->source, now);
    const auto unproven_from = [&](const Address& address) {
      return std::ranges::count_if(held, [&](const auto& s) { return !s->proven && s->source == address; });
    };
    // The first to go: one from an address without a standing, then a penalised source's, then one not yet
    // being judged, then the most unproven from its source, then the one longest in its stage, then the
    // oldest. A record of offences past their penalty counts for nothing here: fresh addresses cost a
    // stranger nothing, so ranking a known address below them would only hurt one that comes back, as a
    // phone does after a typo or a dropped link. A newcomer without a standing may take only the slot of
    // another without one.
    auto victim = held.end();
    std::tuple<bool, bool, bool, std::ptrdiff_t, Clock::time_point, std::uint64_t> victim_rank;
    for (auto it = held.begin(); it != held.end(); ++it) {
      const Slot& s = **it;
      if (s.proven) continue;
      const bool its_from_proven = proven.holds(s.source, now);
      if (its_from_proven && !from_proven) continue;
      const auto rank = std::make_tuple(its_from_proven, !penalties.penalised(s.source, now),
                                        s.stage == Stage::judged, -unproven_from(s.source), s.since, s.order);
      if (victim == held.end() || rank < victim_rank) {
        victim = it;
        victim_rank = rank;
      }
    }
    if (victim == held.end()) return std::nullopt;
    // Between sources of one standing (the rank's first member is the one to go's), a penalised source takes
    // only a free slot, and a source that holds as many unproven slots as the one to go waits for one of them
    // to end: it would only push out its own kind, and a stranger's reconnects are then turned away at the
    // door.
    if (from_proven == std::get<0>(victim_rank)) {
      if (penalties.penalised(slot->source, now)) return std::nullopt;
      const auto own = unproven_from(slot->source);
      if (own > 0 && own >= unproven_from((*victim)->source)) return std::nullopt;
    }
    Slot& leaving = **victim;
    leaving.gave_way = true;
    leaving.summed_up = !shared_->turned_away.note(leaving.source, now);
    if (leaving.give_way) std::exchange(leaving.give_way, nullptr)();
    held.erase(victim);
  }
  slot->order = shared_->taken++;
  slot->since = now;
  held.push_back(slot);
  return Permit(shared_, std::move(slot));
}

bool ConnectionPermits::Permit::summed_up() const {
  if (!slot_) return false;
  std::lock_guard lock(shared_->mutex);
  return slot_->summed_up;
}

bool ConnectionPermits::refused(const Address& source) {
  std::lock_guard lock(shared_->mutex);
  return shared_->turned_away.note(plain(source), shared_->now());
}

std::optional<TurnAwayLog::Summary> ConnectionPermits::summary_due() {
  std::lock_guard lock(shared_->mutex);
  return shared_->turned_away.due(shared_->now());
}

std::optional<ConnectionPermits::Clock::time_point> ConnectionPermits::next_summary() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->turned_away.next_due();
}

std::size_t ConnectionPermits::held() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->held.size();
}

}  // namespace hv::base
