#include "base/io_context_pool.h"

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>

namespace hv::base {

namespace asio = boost::asio;

struct IoContextPool::Context {
  // A hint of 1 tells the scheduler a single thread runs it, so completions need no hand-off.
  asio::io_context io{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{asio::make_work_guard(io)};
  std::thread thread;
};

IoContextPool::IoContextPool(std::size_t threads) {
  threads = std::max<std::size_t>(1, threads);
  contexts_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) contexts_.push_back(std::make_unique<Context>());
  for (auto& c : contexts_) c->thread = std::thread([io = &c->io] { io->run(); });
}

IoContextPool::~IoContextPool() {
  stop();
}

asio::any_io_executor IoContextPool::next() {
  const std::size_t i = turn_.fetch_add(1, std::memory_order_relaxed) % contexts_.size();
  return contexts_[i]->io.get_executor();
}

void IoContextPool::stop() {
  for (auto& c : contexts_) {
    c->work.reset();
    c->io.stop();
  }
  for (auto& c : contexts_) {
    if (c->thread.joinable()) c->thread.join();
  }
}

}  // namespace hv::base
