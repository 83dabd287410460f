#include "app/runtime.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace hv::app {
namespace {

using namespace std::chrono_literals;

// Tasks that each wait until `expected` of them are running at once: they all get there only when that many
// threads run them.
class Gathering {
 public:
  explicit Gathering(int expected) : expected_(expected) {}

  void arrive_and_wait() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait_for(lock, 60s, [this] { return arrived_ >= expected_; });
  }
  bool all_arrived(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return arrived_ >= expected_; });
  }
  // How many have arrived once at least one has (waiting up to `limit` for the first).
  int arrived(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [this] { return arrived_ >= 1; });
    return arrived_;
  }

 private:
  const int expected_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
};

TEST(Runtime, HeldBackThreadsRunOneOfEachUntilAllAreStarted) {
  Gathering workers(3);
  Gathering blocking(2);
  {
    Runtime runtime(3, 2, Runtime::ThreadStart::one_each_now);
    for (int i = 0; i < 3; ++i) boost::asio::post(runtime.executor(), [&] { workers.arrive_and_wait(); });
    for (int i = 0; i < 2; ++i) boost::asio::post(runtime.blocking(), [&] { blocking.arrive_and_wait(); });

    // One thread of each kind meanwhile: the others' tasks wait their turn. (A slow machine may take a while
    // to run even the first.)
    EXPECT_EQ(workers.arrived(60s), 1);
    EXPECT_EQ(blocking.arrived(60s), 1);
    EXPECT_FALSE(workers.all_arrived(100ms));
    EXPECT_FALSE(blocking.all_arrived(100ms));
    EXPECT_EQ(workers.arrived(0ms), 1);
    EXPECT_EQ(blocking.arrived(0ms), 1);

    runtime.start_all_threads();
    EXPECT_TRUE(workers.all_arrived(60s));
    EXPECT_TRUE(blocking.all_arrived(60s));
  }
}

// A task that starts the held-back threads may still be queued, or running, while the runtime goes.
TEST(Runtime, GoesWhileATaskStartsTheRestOfItsThreads) {
  for (int round = 0; round < 50; ++round) {
    Runtime runtime(4, 3, Runtime::ThreadStart::one_each_now);
    boost::asio::post(runtime.executor(), [&runtime] { runtime.start_all_threads(); });
    if (round % 2 == 0) std::this_thread::yield();
  }
}

}  // namespace
}  // namespace hv::app
