#include "base/io_context_pool.h"

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <mutex>
#include <optional>

namespace hv::base {

namespace asio = boost::asio;

struct IoContextPool::Context {
  // A hint of 1 tells the scheduler a single thread runs it, so completions need no hand-off.
  asio::io_context io{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{asio::make_work_guard(io)};
  std::mutex mutex;
  bool stopped = false;  // guarded by mutex, as is thread
  std::thread thread;
};

IoContextPool::IoContextPool(std::size_t threads) {
  threads = std::max<std::size_t>(1, threads);
  contexts_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) contexts_.push_back(std::make_unique<Context>());
}

IoContextPool::~IoContextPool() {
  stop();
}

asio::any_io_executor IoContextPool::next() {
  const std::size_t i = turn_.fetch_add(1, std::memory_order_relaxed) % contexts_.size();
  Context& c = *contexts_[i];
  // A context's thread starts with the first connection given to it: a program that nobody connects to
  // has not paid for them at its start.
  std::lock_guard lock(c.mutex);
  if (!c.stopped && !c.thread.joinable()) c.thread = std::thread([io = &c.io] { io->run(); });
  return c.io.get_executor();
}

void IoContextPool::stop() {
  std::vector<std::thread> running;
  for (auto& c : contexts_) {
    std::lock_guard lock(c->mutex);
    c->stopped = true;
    c->work.reset();
    c->io.stop();
    if (c->thread.joinable()) running.push_back(std::move(c->thread));
  }
  for (std::thread& t : running) t.join();
}

}  // namespace hv::base
