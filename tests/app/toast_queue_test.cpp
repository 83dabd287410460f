/*
 * Tests the desktop toast queue and its helper functions. Pairs pushed with try_push or
 * show_desktop_toast go to a lazily started worker thread, which shows them one at a time through
 * a DesktopNotifier. The thread waits a hold after each pair, and passes refused pairs to an
 * optional hand_on callback. TestNotifier records every call under its mutex and can block the
 * worker, so a test can fill the queue while the worker is busy. Test-injected start_thread hooks
 * count thread starts or simulate a thread that cannot be created.
 */
#include "app/toast_queue.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "support/eventually.h"

namespace hv::app {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Counts UTF-16 units in UTF-8 text by skipping continuation bytes (10xxxxxx). A lead byte of 0xF0
// or above begins a four-byte character, which needs a surrogate pair. For example, the emoji
// below counts 2 and each "ế" counts 1.
std::size_t utf16_units(std::string_view utf8) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;
  }
  return units;
}

TEST(ToastCut, KeepsWholeCharactersWithinTheUnits) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
  struct Case {
    std::string text;
    std::size_t units;
    std::string expected;
  };
  // The cut stops at the first character that does not fit and never skips ahead. 62 'a' plus the
  // two-unit emoji would make 64 units, over the 63-unit title limit, so the emoji and the 'z'
  // after it are both dropped. With 61 'a' the emoji fits exactly.
  const Case cases[] = {
      {std::string(100, 'a'), kToastTitleUnits, std::string(63, 'a')},
      {std::string(1000, 'b'), kToastBodyUnits, std::string(255, 'b')},
      {std::string(62, 'a') + emoji + "z", kToastTitleUnits, std::string(62, 'a')},
      {std::string(61, 'a') + emoji + "z", kToastTitleUnits, std::string(61, 'a') + emoji},
      {"Tiêu đề", kToastTitleUnits, "Tiêu đề"},
      {"", kToastTitleUnits, ""},
      // Ill-formed bytes cannot reach the desktop: each becomes U+FFFD, one unit.
      {"a\xFF"
       "b",
       kToastTitleUnits,
       "a\xEF\xBF\xBD"
       "b"},
  };
  for (const Case& c : cases) {
    const std::string cut = cut_to_utf16_units(c.text, c.units);
    EXPECT_EQ(cut, c.expected) << c.text;
    EXPECT_LE(utf16_units(cut), c.units);
  }
  // 100 three-byte characters that are one unit each must cut to exactly 63 whole characters, not
  // to a count of bytes.
  std::string vietnamese;
  for (int i = 0; i < 100; ++i) vietnamese += "ế";
  EXPECT_EQ(utf16_units(cut_to_utf16_units(vietnamese, kToastTitleUnits)), 63u);
}

// Linux thread names are at most 15 characters plus the terminator, hence the 16-byte buffer. This
// is why the worker's name appears truncated in the checks below.
std::string thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Records what it is asked to show, when, and on which thread; can hold the first call until released, and
// can refuse.
class TestNotifier final : public platform::DesktopNotifier {
 public:
  // Records the call before blocking so wait_for can see it. The wait releases the mutex, letting
  // release() and wait_for run while this call is held. Once released is set, later calls pass
  // straight through.
  platform::NotifierAnswer show(std::string_view title, std::string_view body) override {
    std::unique_lock lock(mutex);
    shown.push_back({std::string(title), std::string(body), Clock::now(), thread_name()});
    changed.notify_all();
    changed.wait(lock, [this] { return !hold_first || released; });
    return refuses(title) ? platform::NotifierAnswer::Refused : platform::NotifierAnswer::Shown;
  }

  // Fails after 20 seconds instead of hanging, so a stuck queue fails its ASSERT.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return shown.size() >= count; });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }

  struct Shown {
    std::string title;
    std::string body;
    Clock::time_point at;
    std::string thread;
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Shown> shown;
  bool hold_first = false;
  bool released = false;
  std::function<bool(std::string_view title)> refuses = [](std::string_view) { return false; };
};

TEST(ToastQueue, BlankPairsStartNothingAndAPairWithOneFieldIsShownSo) {
  TestNotifier notifier;
  std::atomic<int> starts{0};
  ToastQueue queue(notifier, {.hold = 550ms,
                              .start_thread =
                                  [&](std::function<void()> body) {
                                    starts++;
                                    return std::optional<std::thread>(std::thread(std::move(body)));
                                  },
                              .hand_on = {}});
  // Pairs that are empty after trimming whitespace are dropped before any thread is asked to
  // start.
  show_desktop_toast(&queue, " \t", "\n ");
  show_desktop_toast(&queue, "", "");
  EXPECT_EQ(starts.load(), 0);

  // One non-blank field is enough. Both fields are trimmed, and the blank title is shown as empty.
  show_desktop_toast(&queue, "  ", " only the body ");
  ASSERT_TRUE(notifier.wait_for(1));
  std::lock_guard lock(notifier.mutex);
  EXPECT_EQ(notifier.shown[0].title, "");
  EXPECT_EQ(notifier.shown[0].body, "only the body");
  EXPECT_EQ(notifier.shown[0].thread, "halvorantis-toa");
  EXPECT_EQ(starts.load(), 1);
}

TEST(ToastQueue, TenAtOnceOneTakenEightWaitTheTenthDroppedShownInOrderAHoldApart) {
  TestNotifier notifier;
  notifier.hold_first = true;
  const auto hold = 100ms;
  ToastQueue queue(notifier, {.hold = hold, .start_thread = {}, .hand_on = {}});
  ASSERT_TRUE(queue.try_push("t0", "b0"));
  // The worker has removed t0 and is blocked in show, so the next nine pushes all meet an empty
  // queue. Eight are accepted, and the ninth (t9) is refused as full.
  ASSERT_TRUE(notifier.wait_for(1));  // taken by the thread, which is now busy with it
  std::vector<bool> queued;
  for (int i = 1; i < 10; ++i) queued.push_back(queue.try_push("t" + std::to_string(i), "b"));
  EXPECT_EQ(queued, (std::vector<bool>{true, true, true, true, true, true, true, true, false}));
  notifier.release();
  ASSERT_TRUE(notifier.wait_for(9));
  std::lock_guard lock(notifier.mutex);
  ASSERT_EQ(notifier.shown.size(), 9u);
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(notifier.shown[i].title, "t" + std::to_string(i));
    // Checks spacing from the t1-to-t2 gap onward, where each show follows the previous one by at
    // least the hold.
    if (i > 1) {
      EXPECT_GE(notifier.shown[i].at - notifier.shown[i - 1].at, hold) << i;
    }
  }
}

TEST(ToastQueue, ARefusedNotificationWithNowhereToGoCostsNoHold) {
  TestNotifier notifier;
  notifier.refuses = [](std::string_view) { return true; };
  // A hold no test could wait out: were it taken after a refusal, the third would never come.
  ToastQueue queue(notifier, {.hold = std::chrono::hours(1), .start_thread = {}, .hand_on = {}});
  // Each refusal with no hand_on must skip the one-hour hold. Otherwise wait_for(3) times out.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue.try_push("t", std::to_string(i)));
  EXPECT_TRUE(notifier.wait_for(3));
}

// Where the desktop refuses, the pages show the toast: each refused pair is handed on as the desktop had it
// (cut), in order, on the queue's thread, and holds the thread as a shown one does; a shown pair is not
// handed on.
TEST(ToastQueue, RefusedPairsAreHandedOnCutInOrderAndHoldTheThread) {
  TestNotifier notifier;
  notifier.refuses = [](std::string_view title) { return title != "desk"; };
  struct Handed {
    std::string title;
    std::string body;
    std::string thread;
  };
  std::mutex mutex;
  std::vector<Handed> handed;
  const auto hold = 100ms;
  ToastQueue queue(
      notifier,
      {.hold = hold, .start_thread = {}, .hand_on = [&](std::string_view title, std::string_view body) {
         std::lock_guard lock(mutex);
         handed.push_back({std::string(title), std::string(body), thread_name()});
       }});
  // Holding the first show lets all three pairs be queued before any refusal is handled.
  notifier.hold_first = true;
  ASSERT_TRUE(queue.try_push(std::string(100, 'a'), std::string(300, 'b')));
  ASSERT_TRUE(notifier.wait_for(1));
  ASSERT_TRUE(queue.try_push("desk", "shown by the desktop"));
  ASSERT_TRUE(queue.try_push("page", "<b>Tối nay?</b>"));
  notifier.release();
  ASSERT_TRUE(hv::testing::eventually([&] {
    std::lock_guard lock(mutex);
    return handed.size() == 2;
  }));
  {
    std::lock_guard lock(mutex);
    // Handed-on text is the cut text: 100 'a' cut to the title limit and 300 'b' cut to the body
    // limit.
    EXPECT_EQ(handed[0].title, std::string(kToastTitleUnits, 'a'));
    EXPECT_EQ(handed[0].body, std::string(kToastBodyUnits, 'b'));
    EXPECT_EQ(handed[1].title, "page");
    EXPECT_EQ(handed[1].body, "<b>Tối nay?</b>");
    for (const Handed& h : handed) EXPECT_EQ(h.thread, "halvorantis-toa");
  }
  std::lock_guard lock(notifier.mutex);
  // The desktop is asked about every pair, including the two that are refused.
  ASSERT_EQ(notifier.shown.size(), 3u);
  EXPECT_GE(notifier.shown[1].at - notifier.shown[0].at, hold) << "a handed-on pair holds the thread";
}

TEST(ToastQueue, ThePagesPayloadIsTheTitleAndTheBodyAsText) {
  // Only the JSON string escapes change: the quotes and the newline. Markup and non-ASCII text
  // pass through as is.
  EXPECT_EQ(desktop_toast_payload("Halvorantis • Đã nhận tệp từ Android", "Đã lưu: \"<b>a</b>\".txt\n"),
            R"({"title":"Halvorantis • Đã nhận tệp từ Android","body":"Đã lưu: \"<b>a</b>\".txt\n"})");
}

TEST(ToastQueue, AThreadThatCannotStartDropsEveryPairAndIsTriedOnce) {
  TestNotifier notifier;
  std::atomic<int> starts{0};
  ToastQueue queue(notifier, {.hold = 550ms,
                              .start_thread =
                                  [&](std::function<void()>) {
                                    starts++;
                                    // An empty optional means the thread could not start.
                                    return std::optional<std::thread>();
                                  },
                              .hand_on = {}});
  std::vector<std::thread> senders;
  std::atomic<int> queued{0};
  // 4 senders push 20 pairs each, 80 in all. Every push must fail, and only one start attempt may
  // be made across all of them.
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&] {
      for (int i = 0; i < 20; ++i) queued += queue.try_push("t", "b");
    });
  }
  for (auto& s : senders) s.join();
  EXPECT_EQ(starts.load(), 1);
  EXPECT_EQ(queued.load(), 0);
  std::lock_guard lock(notifier.mutex);
  EXPECT_TRUE(notifier.shown.empty());
}

}  // namespace
}  // namespace hv::app
