#include "state/outbox.h"

#include <utility>

#include "state/outbox_core.h"

namespace hv::state {

bool OutboxCore::push(protocol::WireMessage&& message) {
  OutboxWaker wake;
  {
    std::lock_guard lock(mutex);
    if (closed || queue.size() + taken.load(std::memory_order_relaxed) >= capacity) return false;
    queue.push_back(std::move(message));
    wake = std::move(waker);
  }
  if (wake) wake(false);
  return true;
}

std::size_t OutboxCore::take_all(std::vector<protocol::WireMessage>& out) {
  std::lock_guard lock(mutex);
  const std::size_t n = queue.size();
  if (n == 0) return 0;
  taken.fetch_add(n, std::memory_order_relaxed);
  out.swap(queue);
  return n;
}

bool OutboxCore::holds_message() {
  std::lock_guard lock(mutex);
  return !queue.empty();
}

bool OutboxCore::finished() {
  std::lock_guard lock(mutex);
  return closed && queue.empty();
}

void OutboxCore::close(bool drop_queued) {
  OutboxWaker wake;
  std::vector<protocol::WireMessage> dropped;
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
    taken_ = std::move(other.taken_);
    next_ = std::exchange(other.next_, 0);
    other.taken_.clear();
  }
  return *this;
}

OutboxReceiver::~OutboxReceiver() {
  close();
}

std::optional<protocol::WireMessage> OutboxReceiver::try_receive() {
  if (!core_) return std::nullopt;
  // One lock per burst instead of one per message: the sender and the writer meet less often.
  if (next_ == taken_.size()) {
    taken_.clear();
    next_ = 0;
    if (core_->take_all(taken_) == 0) return std::nullopt;
  }
  protocol::WireMessage message = std::move(taken_[next_++]);
  core_->taken.fetch_sub(1, std::memory_order_relaxed);
  return message;
}

bool OutboxReceiver::holds_message() const {
  return core_ && (next_ < taken_.size() || core_->holds_message());
}

bool OutboxReceiver::finished() const {
  return !core_ || (next_ == taken_.size() && core_->finished());
}

void OutboxReceiver::close() {
  if (!core_) return;
  core_->close(true);
  core_->taken.fetch_sub(taken_.size() - next_, std::memory_order_relaxed);
  taken_.clear();
  next_ = 0;
}

std::pair<OutboxSender, OutboxReceiver> make_outbox(std::size_t capacity) {
  auto core = std::make_shared<OutboxCore>(capacity);
  auto handle = std::make_shared<OutboxSender::Handle>(core);
  return {OutboxSender(std::move(handle)), OutboxReceiver(std::move(core))};
}

}  // namespace hv::state
