#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace hv::base {

// Execution contexts for connections: one io_context per thread, each run by that thread alone. A
// connection lives on one of them, chosen in turn, so its reads, its writer and its timers never pass
// between threads and need no strand.
class IoContextPool {
 public:
  // `threads` contexts (at least one), each with its own thread, started when the context is first given
  // out.
  explicit IoContextPool(std::size_t threads);
  // Stops and joins the threads, then destroys the contexts. Work on other threads that resumes or posts on
  // a context (what a connection handed to the blocking pool) must have ended first.
  ~IoContextPool();
  IoContextPool(const IoContextPool&) = delete;
  IoContextPool& operator=(const IoContextPool&) = delete;

  // The executor of the next context in turn; safe from any thread. After stop() the context is not run.
  boost::asio::any_io_executor next();

  // Stops every context and waits for its thread. The contexts (and what is still queued on them) stay
  // until the pool is destroyed, so handles that refer to them stay valid.
  void stop();

  std::size_t size() const { return contexts_.size(); }

 private:
  struct Context;
  std::vector<std::unique_ptr<Context>> contexts_;
  std::atomic<std::size_t> turn_{0};
};

}  // namespace hv::base
