#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/io_context_pool.h"

namespace hv::app {

// The asynchronous runtime: one io_context run by a pool of worker threads for tasks, single-threaded
// contexts for phone connections (each connection stays on one, so it needs no strand and no hand-offs
// between threads), a separate pool for blocking work (files, clipboard, processes, settings saves), and one
// for copies of received files to another disk, which last as long as that disk takes and so never hold a
// blocking thread.
class Runtime {
 public:
  // When the threads start: all at once, or one worker and one blocking thread now and the rest at
  // start_all_threads(), so a program's first tasks (its listeners) do not wait behind a dozen thread starts.
  enum class ThreadStart { all_now, one_each_now };

  // 0 workers: one per hardware thread, at least 2.
  explicit Runtime(unsigned workers = 0, unsigned blocking_threads = 4,
                   ThreadStart thread_start = ThreadStart::all_now);
  ~Runtime();  // stops the workers and waits for them
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io() { return io_; }
  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  boost::asio::thread_pool& blocking() { return blocking_; }
  boost::asio::thread_pool& copies() { return copies_; }
  base::IoContextPool& connections() { return connections_; }

  // Starts the threads that ThreadStart::one_each_now held back; later calls, and calls once the runtime is
  // being destroyed, do nothing. From any thread, a worker's included.
  void start_all_threads();

 private:
  // Under threads_mutex_.
  void add_worker();
  void add_blocking_thread();
  void add_copy_thread();
  void add_missing_threads();

  // Made first and destroyed last: the tasks' context, when destroyed, destroys what is still queued on it,
  // such as an accept whose socket already belongs to a connection context; and blocking work resumes
  // connections on their contexts, so the blocking threads are joined before any context goes.
  base::IoContextPool connections_;
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  // No threads of its own: blocking_threads_ run it (attach), so they can start late.
  boost::asio::thread_pool blocking_{0};
  boost::asio::thread_pool copies_{0};
  unsigned worker_count_;
  unsigned blocking_count_;
  std::mutex threads_mutex_;
  bool stopping_ = false;  // under threads_mutex_, as are the two lists while it is false
  std::vector<std::thread> workers_;
  std::vector<std::thread> blocking_threads_;
  std::vector<std::thread> copy_threads_;
};

}  // namespace hv::app
