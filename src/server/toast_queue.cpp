/*
 * Shows desktop notifications one at a time on a worker thread, so callers never wait for the
 * desktop. try_push and the worker share one mutex-guarded deque and a condition variable. The
 * worker calls the notifier with the lock released, so pushes can continue during a slow show.
 */
#include "server/toast_queue.h"

#include "base/unicode.h"

namespace hv::server {

ToastQueue::ToastQueue(platform::DesktopNotifier& notifier)
    : notifier_(notifier), thread_([this] { run(); }) {}

ToastQueue::~ToastQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

bool ToastQueue::try_push(std::string title, std::string body) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || pairs_.size() >= kCapacity) return false;
    pairs_.emplace_back(std::move(title), std::move(body));
  }
  wake_.notify_one();
  return true;
}

void ToastQueue::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || !pairs_.empty(); });
    // Stopping is checked before the deque, so pairs still queued at destruction are dropped,
    // never shown.
    if (stopping_) return;
    auto pair = std::move(pairs_.front());
    pairs_.pop_front();
    lock.unlock();
    notifier_.show(pair.first, pair.second);
    lock.lock();
  }
}

void show_desktop_toast(ToastQueue* queue, std::string_view title, std::string_view body) {
  const std::string_view t = base::trim_white_space(title);
  const std::string_view b = base::trim_white_space(body);
  if ((t.empty() && b.empty()) || queue == nullptr) return;
  queue->try_push(std::string(t), std::string(b));
}

}  // namespace hv::server
