/*
 * Checks that start_input_sharing starts the offered hooks, on a thread named halvorantis-win,
 * only when the offer fills an empty InputSharingSlot, and that the control loop copies the hooks'
 * ready report into the input diagnostics. ReportingHooks records each run's thread name under a
 * mutex and wakes waiters, so the test can block until a given number of runs has been seen.
 */
#include "app/input_start.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "support/eventually.h"
#include "support/fake_input_platform.h"
#include "support/state_fixture.h"

namespace hv::app {
namespace {

using namespace std::chrono_literals;

// Hooks that report themselves installed and note the thread they ran on.
class ReportingHooks final : public platform::InputHooks {
 public:
  void run(platform::InputHookSink& sink) override {
    char name[16] = {};
    // The 16-byte buffer is the size pthread thread names are limited to, terminator included, so
    // the whole name fits.
    pthread_getname_np(pthread_self(), name, sizeof name);
    // Reports the hooks installed but raw input not ready, which the test later expects as
    // hook_installed true and raw_input_ready false.
    sink.hooks_ready(true, false);
    std::lock_guard lock(mutex_);
    thread_names_.emplace_back(name);
    ran_.notify_all();
  }
  void capture_changed(bool) override {}

  std::vector<std::string> wait_for_runs(std::size_t count) {
    std::unique_lock lock(mutex_);
    // Gives up after 10 seconds even if fewer runs came, so a timeout shows as a shorter vector in
    // the caller's comparison; with count 0 the predicate holds at once.
    ran_.wait_for(lock, 10s, [&] { return thread_names_.size() >= count; });
    return thread_names_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ran_;
  std::vector<std::string> thread_names_;
};

TEST(InputStart, OnlyTheOfferThatFillsTheSlotStartsTheHooksAndTheLoop) {
  state::testing::TestState t;
  Runtime runtime(2, 2);
  InputSharingSlot slot;
  auto hooks = std::make_shared<ReportingHooks>();
  auto screen = std::make_shared<hv::testing::FakeScreen>(
      std::vector<platform::MonitorInfo>{{{0, 0, 1920, 1080}, 1.0}});
  auto keyboard = std::make_shared<hv::testing::FakeKeyboardLayout>();
  start_input_sharing(t.state, runtime, {&slot, screen, keyboard, hooks, {}});
  EXPECT_EQ(hooks->wait_for_runs(1), std::vector<std::string>{"halvorantis-win"});

  // The control loop shows the hooks' report in the diagnostics.
  EXPECT_TRUE(
      hv::testing::eventually([&] { return t.state.inner->read()->input_diagnostics.hook_installed; }, 10s));
  EXPECT_FALSE(t.state.inner->read()->input_diagnostics.raw_input_ready);

  // The slot is filled: a second offer starts nothing.
  auto other = std::make_shared<ReportingHooks>();
  start_input_sharing(t.state, runtime, {&slot, screen, keyboard, other, {}});
  // The first hooks still have exactly one run and the second hooks none, because the slot was
  // already filled by the first offer.
  EXPECT_EQ(hooks->wait_for_runs(1).size(), 1u);
  EXPECT_EQ(other->wait_for_runs(0).size(), 0u);
}

}  // namespace
}  // namespace hv::app
