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
}

void ConnectionPermits::Permit::first_message_read() {
  std::lock_guard lock(shared_->mutex);
  slot_->stage = Stage::judged;
}

bool ConnectionPermits::Permit::prove() {
  std::lock_guard lock(shared_->mutex);
  if (slot_->gave_way) return false;
  slot_->proven = true;
  slot_->give_way = nullptr;  // never needed again
  shared_->penalties.forgive(slot_->source);
  return true;
}

void ConnectionPermits::Permit::release() {
  if (!slot_) return;
  {
    std::lock_guard lock(shared_->mutex);
    // One that gave way was counted against its source when it did, and is no longer held.
    if (!slot_->gave_way) {
      std::erase(shared_->held, slot_);
      if (!slot_->proven) shared_->penalties.offence(slot_->source, shared_->now());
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
  if (held.size() >= shared_->limit) {
    const auto now = shared_->now();
    // A penalised source takes only a free slot.
    if (shared_->penalties.penalised(slot->source, now)) return std::nullopt;
    const auto unproven_from = [&](const Address& address) {
      return std::ranges::count_if(held, [&](const auto& s) { return !s->proven && s->source == address; });
    };
    // The first to go: a penalised source's, then one of a source that has offended before, then by stage,
    // then the most unproven from its source, then the oldest.
    const auto rank = [&](const Slot& s) {
      return std::make_tuple(-static_cast<int>(shared_->penalties.standing(s.source, now)), s.stage,
                             -unproven_from(s.source), s.order);
    };
    auto victim = held.end();
    for (auto it = held.begin(); it != held.end(); ++it) {
      if ((*it)->proven) continue;
      if (victim == held.end() || rank(**it) < rank(**victim)) victim = it;
    }
    if (victim == held.end()) return std::nullopt;
    // A source that holds as many unproven slots as the one to go waits for one of them to end: it would
    // only push out its own kind, and a stranger's reconnects are then turned away at the door.
    const auto own = unproven_from(slot->source);
    if (own > 0 && own >= unproven_from((*victim)->source)) return std::nullopt;
    Slot& leaving = **victim;
    leaving.gave_way = true;
    shared_->penalties.offence(leaving.source, now);
    if (leaving.give_way) std::exchange(leaving.give_way, nullptr)();
    held.erase(victim);
  }
  slot->order = shared_->taken++;
  held.push_back(slot);
  return Permit(shared_, std::move(slot));
}

std::size_t ConnectionPermits::held() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->held.size();
}

}  // namespace hv::base
