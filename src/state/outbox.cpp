/*
 * Senders push into a mutex-guarded OutboxCore, and the receiver swaps the whole queue out in one
 * locked step, then hands frames out one by one. Frames that are taken but not yet handed out
 * still count against the limits through atomic counters. A stored waker resumes a receiver that
 * found the queue empty. Every waker runs only after the mutex is released.
 */
#include "state/outbox.h"

#include <utility>

#include "state/outbox_core.h"

namespace hv::state {

bool OutboxCore::push(OutboxFrame&& frame, bool may_write_through) {
  OutboxWaker wake;
  {
    std::lock_guard lock(mutex);
    // Taken frames count as well: with a capacity of 256, 200 queued and 56 taken, the next push
    // fails.
    if (closed || queue.size() + taken.load(std::memory_order_relaxed) >= capacity) return false;
    const std::size_t held = queued_bytes + taken_bytes.load(std::memory_order_relaxed);
    // The check is written as a subtraction so the sum cannot overflow: with a 64 MiB budget and
    // 60 MiB held, a 5 MiB frame fails because 60 > 64 − 5.
    if (frame.size() > byte_budget || held > byte_budget - frame.size()) return false;
    // A waiting receiver holds nothing, so a frame written now keeps its place in the order; the lock keeps
    // every other sender behind it. A frame only partly written (the socket was full) is queued as it is:
    // the receiver finishes it first, with the same bytes.
    if (may_write_through && write_through && waker && queue.empty() &&
        taken.load(std::memory_order_relaxed) == 0 && write_through(frame)) {
      return true;
    }
    queued_bytes += frame.size();
    queue.push_back(std::move(frame));
    // The waker is moved out under the lock so that only one push resumes the receiver, and it is
    // called after unlocking.
    wake = std::move(waker);
  }
  if (wake) wake(false);
  return true;
}

std::size_t OutboxCore::take_all(std::vector<OutboxFrame>& out) {
  std::lock_guard lock(mutex);
  const std::size_t n = queue.size();
  if (n == 0) return 0;
  taken.fetch_add(n, std::memory_order_relaxed);
  taken_bytes.fetch_add(queued_bytes, std::memory_order_relaxed);
  queued_bytes = 0;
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
  std::vector<OutboxFrame> dropped;
  {
    std::lock_guard lock(mutex);
    closed = true;
    write_through = nullptr;
    if (drop_queued) {
      // The dropped frames are destroyed when the function returns, after the lock is released.
      dropped.swap(queue);
      queued_bytes = 0;
    }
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
  // A stale id, from a wait that was already resumed and replaced, gets an empty waker, so a late
  // cancellation does nothing.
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

bool OutboxSender::try_send(const protocol::WireMessage& message) const {
  if (!handle_) return false;
  auto frame = OutboxFrame::encode(message);
  return frame && handle_->core->push(std::move(*frame));
}

bool OutboxSender::try_send(OutboxFrame frame) const {
  return handle_ && handle_->core->push(std::move(frame));
}

bool OutboxSender::try_send_now(OutboxFrame frame) const {
  return handle_ && handle_->core->push(std::move(frame), true);
}

OutboxReceiver& OutboxReceiver::operator=(OutboxReceiver&& other) noexcept {
  if (this != &other) {
    // This receiver's own queue is closed and its untaken frames are uncounted before it takes
    // over the other's core.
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

std::optional<OutboxFrame> OutboxReceiver::try_receive() {
  if (!core_) return std::nullopt;
  // One lock per burst instead of one per message: the sender and the writer meet less often.
  if (next_ == taken_.size()) {
    taken_.clear();
    next_ = 0;
    if (core_->take_all(taken_) == 0) return std::nullopt;
  }
  OutboxFrame frame = std::move(taken_[next_++]);
  // Uncounting happens only at hand-out, so a taken burst of 50 frames frees capacity one frame at
  // a time.
  core_->handed_out(frame.size());
  return frame;
}

void OutboxReceiver::set_write_through(std::function<bool(const OutboxFrame&)> write) {
  if (!core_) return;
  std::lock_guard lock(core_->mutex);
  // A closed queue refuses the write-through, so it is never called after close.
  if (!core_->closed) core_->write_through = std::move(write);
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
  // Frames that were taken but never handed out are uncounted, which keeps the counters
  // consistent.
  for (std::size_t i = next_; i < taken_.size(); ++i) core_->handed_out(taken_[i].size());
  taken_.clear();
  next_ = 0;
}

std::pair<OutboxSender, OutboxReceiver> make_outbox(std::size_t capacity, std::size_t byte_budget) {
  auto core = std::make_shared<OutboxCore>(capacity, byte_budget);
  // Senders share this Handle; when the last copy goes, close(false) keeps the queued frames for
  // the receiver.
  auto handle = std::make_shared<OutboxSender::Handle>(core);
  return {OutboxSender(std::move(handle)), OutboxReceiver(std::move(core))};
}

}  // namespace hv::state
