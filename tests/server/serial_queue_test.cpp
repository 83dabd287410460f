/*
 * Tests SerialQueue, which runs posted jobs one at a time in posting order on a thread pool and
 * drops, with a warning, a job that would pass its limit on waiting jobs or on bytes. Each test
 * first parks a Recorder's blocking job and waits until it runs, so later posts meet a known busy
 * queue; opening the gate lets the rest run, and joining the pool waits for them.
 */
#include "server/serial_queue.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/server_fixture.h"

namespace hv::server::serial_queue {
namespace {

using namespace std::chrono_literals;

// Jobs that note their name when they run, and a first job that holds the queue until `open` is called.
struct Recorder {
  // Jobs run on pool threads while taken() reads on the test thread, so every access to ran holds
  // this lock.
  std::mutex mutex;
  std::vector<std::string> ran;
  std::promise<void> gate;
  // Shared so the blocker can wait on it while gate stays free for open() to set; a promise is set
  // only once, so each Recorder serves one blocker and one open.
  std::shared_future<void> opened = gate.get_future().share();
  std::promise<void> started;

  SerialQueue::Job job(std::string name) {
    return [this, name = std::move(name)] {
      std::lock_guard lock(mutex);
      ran.push_back(name);
    };
  }
  SerialQueue::Job blocker() {
    return [this] {
      // Signalled before the wait, so block() learns the queue is now busy with this running job.
      started.set_value();
      opened.wait();
    };
  }
  // Posts the blocker and returns once it runs: from then on, what is posted waits.
  bool block(SerialQueue& queue, std::size_t bytes) {
    // The blocker's bytes count against the budget for as long as it runs.
    if (!queue.try_post("the blocker", bytes, blocker())) return false;
    // Once started the blocker is running, not waiting, so it takes none of max_jobs: in the first
    // case a, b and c still fit.
    started.get_future().wait();
    return true;
  }
  void open() { gate.set_value(); }
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return ran;
  }
};

TEST(SerialQueue, ABusyQueueDropsTheJobsPastItsBoundsAndRunsTheRestInOrder) {
  struct Post {
    const char* name;
    std::size_t bytes;
    bool queued;
  };
  struct Case {
    const char* name;
    std::size_t blocker_bytes;
    std::vector<Post> posts;
  };
  // Limits: 3 waiting jobs, 100 bytes held by the waiting jobs and the running one.
  const Case cases[] = {
      {"the fourth waiting job", 0, {{"a", 1, true}, {"b", 1, true}, {"c", 1, true}, {"d", 1, false}}},
      {"bytes past the budget, the running job's included",
       10,
       {{"a", 60, true}, {"b", 31, false}, {"c", 30, true}, {"d", 1, false}}},
      {"a job larger than the whole budget", 0, {{"a", 101, false}, {"b", 100, true}}},
  };
  // With the blocker at 10 bytes, a makes 70, b would make 101 and is dropped, c makes exactly 100
  // and is kept, d would make 101; a 101-byte job is dropped even alone, one of exactly 100 fits.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hv::testing::SharedLogCapture log("server");
    boost::asio::thread_pool pool(4);
    auto queue = SerialQueue::create(pool, "phone-1", {.max_jobs = 3, .max_bytes = 100});
    Recorder recorder;
    ASSERT_TRUE(recorder.block(*queue, c.blocker_bytes));
    std::vector<std::string> expected;
    std::vector<std::string> warnings;
    for (const auto& post : c.posts) {
      EXPECT_EQ(queue->try_post(std::string("job ") + post.name, post.bytes, recorder.job(post.name)),
                post.queued)
          << post.name;
      if (post.queued) {
        expected.push_back(post.name);
      } else {
        warnings.push_back(std::string("warning Dropping job ") + post.name + " from phone-1");
      }
    }
    recorder.open();
    pool.join();
    EXPECT_EQ(recorder.taken(), expected);
    std::vector<std::string> logged;
    // Only the text before the first colon is compared: the level and the warning naming the job's
    // label and the queue.
    for (const auto& line : log.lines()) logged.push_back(line.substr(0, line.find(':')));
    EXPECT_EQ(logged, warnings);
  }
}

TEST(SerialQueue, AnIdleQueueTakesAnyJobAndAThrowingJobDoesNotStopTheNext) {
  boost::asio::thread_pool pool(2);
  auto queue = SerialQueue::create(pool, "phone-1", {.max_jobs = 3, .max_bytes = 10});
  Recorder recorder;
  EXPECT_TRUE(queue->try_post("a throwing job", 0, [] { throw std::runtime_error("clipboard busy"); }));
  EXPECT_TRUE(queue->try_post("after", 0, recorder.job("after")));
  pool.join();
  EXPECT_EQ(recorder.taken(), std::vector<std::string>{"after"});

  boost::asio::thread_pool other_pool(1);
  // Nothing runs or waits here, so the job is taken although max_jobs is 0 and its 1000 bytes
  // exceed the 10-byte budget.
  auto idle = SerialQueue::create(other_pool, "phone-2", {.max_jobs = 0, .max_bytes = 10});
  EXPECT_TRUE(idle->try_post("a large picture", 1000, recorder.job("large")));
  other_pool.join();
  EXPECT_EQ(recorder.taken(), (std::vector<std::string>{"after", "large"}));
}

TEST(SerialQueue, AnAwaitedJobRunsAfterTheEarlierOnesOrReportsItsDrop) {
  boost::asio::io_context io;
  // Keeps io.run() from returning while no coroutine is pending; resetting it at the end lets the
  // io thread finish.
  auto work = boost::asio::make_work_guard(io);
  std::thread io_thread([&] { io.run(); });
  boost::asio::thread_pool pool(4);
  auto queue = SerialQueue::create(pool, "phone-1", {.max_jobs = 2, .max_bytes = 100});
  Recorder recorder;
  ASSERT_TRUE(recorder.block(*queue, 0));
  ASSERT_TRUE(queue->try_post("first", 0, recorder.job("first")));

  auto awaited = boost::asio::co_spawn(io, run_in_order(*queue, "second", 0, recorder.job("second")),
                                       boost::asio::use_future);
  // first and second already fill the max_jobs of 2 behind the running blocker, so third is
  // refused and its coroutine returns false without waiting.
  auto dropped = boost::asio::co_spawn(io, run_in_order(*queue, "third", 0, recorder.job("third")),
                                       boost::asio::use_future);
  ASSERT_EQ(dropped.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(dropped.get());
  // The io thread queued the awaited job before the dropped one, and one more turn of it after the drop
  // was reported runs whatever the queue had posted back for the awaited job by then: still nothing, as
  // it waits behind the blocker.
  ASSERT_EQ(boost::asio::post(io, boost::asio::use_future).wait_for(30s), std::future_status::ready);
  EXPECT_EQ(awaited.wait_for(0s), std::future_status::timeout);

  recorder.open();
  ASSERT_EQ(awaited.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(awaited.get());
  EXPECT_EQ(recorder.taken(), (std::vector<std::string>{"first", "second"}));
  work.reset();
  io_thread.join();
  pool.join();
}

}  // namespace
}  // namespace hv::server::serial_queue
