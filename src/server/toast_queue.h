#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/desktop_notifier.h"

namespace hv::server {

// The desktop-notification queue: a few (title, body) pairs, shown one after another by a thread of its
// own so that no sender ever waits for the desktop. A pair that finds the queue full is dropped.
class ToastQueue {
 public:
  static constexpr std::size_t kCapacity = 8;

  explicit ToastQueue(platform::DesktopNotifier& notifier);
  ~ToastQueue();  // shows nothing more; waits for the pair being shown
  ToastQueue(const ToastQueue&) = delete;
  ToastQueue& operator=(const ToastQueue&) = delete;

  // True when the pair was queued.
  bool try_push(std::string title, std::string body);

 private:
  void run();

  platform::DesktopNotifier& notifier_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<std::string, std::string>> pairs_;
  bool stopping_ = false;
  std::thread thread_;
};

// Trims both texts; when both are empty nothing happens, otherwise the pair is offered to the queue. Never
// waits and reports nothing.
void show_desktop_toast(ToastQueue* queue, std::string_view title, std::string_view body);

}  // namespace hv::server
