#include "state/outbox.h"

#include <utility>

#include "state/outbox_core.h"

namespace hv::state {

bool OutboxCore::push(protocol::WireMessage&& message) {
  OutboxWaker wake;
  {
    std::lock_guard lock(mutex);
    if (closed || queue.size() >= capacity) return false;
    queue.push_back(std::move(message));
    wake = std::move(waker);
  }
  if (wake) wake(false);
  return true;
}

std::optional<protocol::WireMessage> OutboxCore::pop() {
  std::lock_guard lock(mutex);
  if (queue.empty()) return std::nullopt;
  protocol::WireMessage message = std::move(queue.front());
  queue.pop_front();
  return message;
}

bool OutboxCore::finished() {
  std::lock_guard lock(mutex);
  return closed && queue.empty();
}

void OutboxCore::close(bool drop_queued) {
  OutboxWaker wake;
  std::deque<protocol::WireMessage> dropped;
  {
    std::lock_guard lock(mutex);
    closed = true;
    if (drop_queued) dropped.swap(queue);
    wake = std::move(waker);
  }
  if (wake) wake(false);
}

std::uint64_t OutboxCore::new_wait_id() {
  std::lock_guard lock(mutex);
  return next_wait_id++;
}

bool OutboxCore::wait(std::uint64_t wait_id, OutboxWaker& w) {
  std::lock_guard lock(mutex);
  if (closed || !queue.empty()) return false;
  waker = std::move(w);
  waker_id = wait_id;
  return true;
}

OutboxWaker OutboxCore::take_waker(std::uint64_t wait_id) {
  std::lock_guard lock(mutex);
  if (!waker || waker_id != wait_id) return {};
  return std::move(waker);
}

OutboxWaker OutboxCore::take_any_waker() {
  std::lock_guard lock(mutex);
  return std::move(waker);
}

// Closing when the last sender copy goes is what ends a phone's writer once its entry leaves the map.
struct OutboxSender::Handle {
  explicit Handle(std::shared_ptr<OutboxCore> c) : core(std::move(c)) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { core->close(false); }

  const std::shared_ptr<OutboxCore> core;
};

bool OutboxSender::try_send(protocol::WireMessage message) const {
  return handle_ && handle_->core->push(std::move(message));
}

OutboxReceiver& OutboxReceiver::operator=(OutboxReceiver&& other) noexcept {
  if (this != &other) {
    close();
    core_ = std::move(other.core_);
  }
  return *this;
}

OutboxReceiver::~OutboxReceiver() {
  close();
}

std::optional<protocol::WireMessage> OutboxReceiver::try_receive() {
  return core_ ? core_->pop() : std::nullopt;
}

bool OutboxReceiver::finished() const {
  return !core_ || core_->finished();
}

void OutboxReceiver::close() {
  if (core_) core_->close(true);
}

std::pair<OutboxSender, OutboxReceiver> make_outbox(std::size_t capacity) {
  auto core = std::make_shared<OutboxCore>(capacity);
  auto handle = std::make_shared<OutboxSender::Handle>(core);
  return {OutboxSender(std::move(handle)), OutboxReceiver(std::move(core))};
}

}  // namespace hv::state
