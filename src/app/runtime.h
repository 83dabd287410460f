#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "base/io_context_pool.h"

namespace hv::app {

// The asynchronous runtime: one io_context run by a pool of worker threads for tasks, single-threaded
// contexts for phone connections (each connection stays on one, so it needs no strand and no hand-offs
// between threads), and a separate pool for blocking work (files, clipboard, processes, settings saves).
class Runtime {
 public:
  // 0 workers: one per hardware thread, at least 2.
  explicit Runtime(unsigned workers = 0, unsigned blocking_threads = 4);
  ~Runtime();  // stops the workers and waits for them
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io() { return io_; }
  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  boost::asio::thread_pool& blocking() { return blocking_; }
  base::IoContextPool& connections() { return connections_; }

 private:
  // Made first and destroyed last: the tasks' context, when destroyed, destroys what is still queued on it,
  // such as an accept whose socket already belongs to a connection context.
  base::IoContextPool connections_;
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  boost::asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
};

}  // namespace hv::app
