#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/desktop_notifier.h"

namespace hv::app {

// The longest title and body handed to the desktop, in UTF-16 units.
inline constexpr std::size_t kToastTitleUnits = 63;
inline constexpr std::size_t kToastBodyUnits = 255;

// The longest start of `text` (UTF-8; ill-formed bytes read as U+FFFD) that is at most `max_units` UTF-16
// units long, cut between characters, so a surrogate pair is never split.
std::string cut_to_utf16_units(std::string_view text, std::size_t max_units);

// The event that carries a toast the desktop could not show to the windows, for the page to show in its own
// toast line, and its payload: {"title":…,"body":…}.
inline constexpr std::string_view kDesktopToastEvent = "desktop-toast";
std::string desktop_toast_payload(std::string_view title, std::string_view body);

struct ToastSettings {
  // How long a shown notification keeps the thread before the next one.
  std::chrono::milliseconds hold{550};
  // Starts the queue's thread running `body`; nothing when no thread can be made.
  std::function<std::optional<std::thread>(std::function<void()> body)> start_thread;
  // Takes a pair the desktop refused (no desktop session, no notification server), cut as the desktop had
  // it, on the queue's thread; it then holds the thread as a shown one does. Without it a refused pair is
  // lost.
  std::function<void(std::string_view title, std::string_view body)> hand_on;
};

// The desktop-notification queue: up to 8 waiting (title, body) pairs, shown one after another by the
// thread "halvorantis-toast" so that no sender ever waits for the desktop. The queue and its thread are
// made with the first pair offered; a pair that finds the queue full is dropped, and so is every pair when
// the thread could not be started. A pair the desktop refuses goes to `hand_on`.
class ToastQueue {
 public:
  static constexpr std::size_t kCapacity = 8;

  explicit ToastQueue(platform::DesktopNotifier& notifier, ToastSettings settings = {});
  ~ToastQueue();  // shows nothing more; waits for the pair being shown
  ToastQueue(const ToastQueue&) = delete;
  ToastQueue& operator=(const ToastQueue&) = delete;

  // True when the pair was queued. Never waits for the desktop.
  bool try_push(std::string title, std::string body);

 private:
  void start();
  void run();

  platform::DesktopNotifier& notifier_;
  ToastSettings settings_;
  std::once_flag started_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<std::string, std::string>> pairs_;
  bool receiving_ = false;  // the thread runs
  bool stopping_ = false;
  std::optional<std::thread> thread_;
};

// Trims both texts; when both are empty nothing happens, otherwise the pair is offered to the queue. Never
// waits and reports nothing.
void show_desktop_toast(ToastQueue* queue, std::string_view title, std::string_view body);

}  // namespace hv::app
