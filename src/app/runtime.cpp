#include "app/runtime.h"

#include <algorithm>

namespace hv::app {

namespace {

// Two copies to another disk go on at once: a small file is not held up behind one large copy, and a slow
// disk is not split between more writers than that. More wait their turn; nothing else waits on them.
constexpr std::size_t kCopyThreads = 2;

unsigned worker_count(unsigned workers) {
  return workers != 0 ? workers : std::max(2u, std::thread::hardware_concurrency());
}

}  // namespace

Runtime::Runtime(unsigned workers, unsigned blocking_threads, ThreadStart thread_start)
    : connections_(worker_count(workers)),
      work_(boost::asio::make_work_guard(io_)),
      worker_count_(worker_count(workers)),
      blocking_count_(std::max(1u, blocking_threads)) {
  workers_.reserve(worker_count_);
  blocking_threads_.reserve(blocking_count_);
  std::lock_guard lock(threads_mutex_);
  add_worker();
  add_blocking_thread();
  if (thread_start == ThreadStart::all_now) add_missing_threads();
}

Runtime::~Runtime() {
  {
    std::lock_guard lock(threads_mutex_);
    stopping_ = true;
  }
  connections_.stop();
  work_.reset();
  io_.stop();
  for (std::thread& t : workers_) t.join();
  blocking_.stop();
  copies_.stop();
  for (std::thread& t : blocking_threads_) t.join();
  for (std::thread& t : copy_threads_) t.join();
  blocking_.join();
  copies_.join();
}

void Runtime::start_all_threads() {
  std::lock_guard lock(threads_mutex_);
  if (!stopping_) add_missing_threads();
}

void Runtime::add_missing_threads() {
  while (workers_.size() < worker_count_) add_worker();
  while (blocking_threads_.size() < blocking_count_) add_blocking_thread();
  while (copy_threads_.size() < kCopyThreads) add_copy_thread();
}

void Runtime::add_worker() {
  workers_.emplace_back([this] { io_.run(); });
}

void Runtime::add_blocking_thread() {
  blocking_threads_.emplace_back([this] { blocking_.attach(); });
}

void Runtime::add_copy_thread() {
  copy_threads_.emplace_back([this] { copies_.attach(); });
}

}  // namespace hv::app
