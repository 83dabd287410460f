/*
 * A bounded queue of notification pairs, drained by one thread that the first try_push starts. run
 * shows each pair cut to its UTF-16 limits, hands a pair the notifier did not show to hand_on, and
 * after each shown one waits settings_.hold or until stopping. The destructor sets stopping_ under
 * the mutex, wakes the thread and joins it. If the thread never started, receiving_ stays false
 * and every push fails.
 */
#include "app/toast_queue.h"

#include <system_error>

#include "app/threads.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "json/writer.h"

namespace hv::app {

namespace {

// The system keeps its first 15 bytes, "halvorantis-toa".
constexpr char kThreadName[] = "halvorantis-toast";

// A thread the system cannot make becomes an empty result rather than an exception.
std::optional<std::thread> start_plain_thread(std::function<void()> body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

}  // namespace

std::string cut_to_utf16_units(std::string_view text, std::size_t max_units) {
  // The lossy conversion comes first, so each step reads a whole UTF-8 character.
  std::string whole = base::to_utf8_lossy(text);
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < whole.size()) {
    const base::Utf8Char c = base::utf8_char_at(whole, i);
    // The code points above U+FFFF are a surrogate pair in UTF-16.
    const std::size_t needed = c.code_point > 0xFFFF ? 2 : 1;
    // With max_units 3 and "ab😀": a brings the count to 1, b to 2, and the emoji needs 2 (2 + 2 =
    // 4 > 3), so "ab" is kept; a cut never splits a character or a surrogate pair.
    if (units + needed > max_units) break;
    units += needed;
    i += c.length;
  }
  whole.resize(i);
  return whole;
}

std::string desktop_toast_payload(std::string_view title, std::string_view body) {
  std::string payload;
  json::Writer w(payload);
  w.begin_object();
  w.key("title");
  w.string(title);
  w.key("body");
  w.string(body);
  w.end_object();
  return payload;
}

ToastQueue::ToastQueue(platform::DesktopNotifier& notifier, ToastSettings settings)
    : notifier_(notifier), settings_(std::move(settings)) {
  if (!settings_.start_thread) settings_.start_thread = start_plain_thread;
}

ToastQueue::~ToastQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // Wakes the thread from either wait: for a pair, or in the hold after a shown notification.
  wake_.notify_one();
  if (thread_ && thread_->joinable()) thread_->join();
}

void ToastQueue::start() {
  // The receiving side goes with the thread: when none starts, every pair is dropped from here on.
  std::optional<std::thread> thread = settings_.start_thread([this] { run(); });
  // The lock is taken after the thread starts. Because start runs inside call_once, every push
  // sees receiving_ already set.
  std::lock_guard lock(mutex_);
  receiving_ = thread.has_value();
  thread_ = std::move(thread);
}

bool ToastQueue::try_push(std::string title, std::string body) {
  // Concurrent first pushes wait until start has finished.
  std::call_once(started_, [this] { start(); });
  {
    std::lock_guard lock(mutex_);
    // A full queue drops the pair rather than block the caller.
    if (stopping_ || !receiving_ || pairs_.size() >= kCapacity) return false;
    pairs_.emplace_back(std::move(title), std::move(body));
  }
  wake_.notify_one();
  return true;
}

void ToastQueue::run() {
  name_this_thread(kThreadName);
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || !pairs_.empty(); });
    // Stopping ends the thread even with pairs still queued; they are not shown.
    if (stopping_) return;
    auto pair = std::move(pairs_.front());
    pairs_.pop_front();
    // Unlocked while showing, so pushes are not held up by the notifier.
    lock.unlock();
    const std::string title = cut_to_utf16_units(pair.first, kToastTitleUnits);
    const std::string body = cut_to_utf16_units(pair.second, kToastBodyUnits);
    bool shown = notifier_.show(title, body) == platform::NotifierAnswer::Shown;
    if (!shown && settings_.hand_on) {
      settings_.hand_on(title, body);
      shown = true;
    }
    lock.lock();
    // Only a shown notification holds the thread (the desktop shows them one after another, and a page
    // shows the last one it was given).
    if (shown) wake_.wait_for(lock, settings_.hold, [this] { return stopping_; });
  }
}

void show_desktop_toast(ToastQueue* queue, std::string_view title, std::string_view body) {
  const std::string_view t = base::trim_white_space(title);
  const std::string_view b = base::trim_white_space(body);
  // Whitespace is trimmed first; only a pair left empty on both sides is dropped, and one empty
  // side is still shown.
  if ((t.empty() && b.empty()) || queue == nullptr) return;
  queue->try_push(std::string(t), std::string(b));
}

}  // namespace hv::app
