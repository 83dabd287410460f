#include "base/io_context_pool.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <future>
#include <set>
#include <thread>

namespace hv::base {
namespace {

// Each context runs on a thread of its own from the first time it is given out; a context given out after
// stop() runs nothing, and the pool still ends cleanly.
TEST(IoContextPool, ContextsRunOnTheirOwnThreadsFromFirstUseAndNothingAfterStop) {
  IoContextPool pool(3);
  std::set<std::thread::id> threads;
  for (int i = 0; i < 6; ++i) {
    std::promise<std::thread::id> ran;
    boost::asio::post(pool.next(), [&ran] { ran.set_value(std::this_thread::get_id()); });
    threads.insert(ran.get_future().get());
  }
  EXPECT_EQ(threads.size(), 3u);
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));

  pool.stop();
  bool ran_after_stop = false;
  boost::asio::post(pool.next(), [&ran_after_stop] { ran_after_stop = true; });
  pool.stop();
  EXPECT_FALSE(ran_after_stop);
}

TEST(IoContextPool, APoolNeverUsedStopsAtOnce) {
  IoContextPool pool(4);
  pool.stop();
}

}  // namespace
}  // namespace hv::base
