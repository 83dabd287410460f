#include "app/runtime.h"

#include <algorithm>

namespace hv::app {

namespace {

unsigned worker_count(unsigned workers) {
  return workers != 0 ? workers : std::max(2u, std::thread::hardware_concurrency());
}

}  // namespace

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : connections_(worker_count(workers)),
      work_(boost::asio::make_work_guard(io_)),
      blocking_(std::max(1u, blocking_threads)) {
  workers = worker_count(workers);
  workers_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
  connections_.stop();
  work_.reset();
  io_.stop();
  for (std::thread& t : workers_) t.join();
  blocking_.stop();
  blocking_.join();
}

}  // namespace hv::app
