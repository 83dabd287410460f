/*
 * Runs one phone's blocking jobs one at a time on a thread pool. try_post queues a job under the
 * mutex and, when the queue was idle, posts run_next, which takes one job, runs it, releases its
 * bytes and posts itself again while jobs wait. running_ stays true from that first post until the
 * queue empties, so at most one run_next chain exists. run_in_order wraps try_post so a coroutine
 * can await the job's end or learn that it was dropped.
 */
#include "server/serial_queue.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

#include "server/logger.h"

namespace hv::server {

namespace asio = boost::asio;

std::shared_ptr<SerialQueue> SerialQueue::create(asio::thread_pool& pool, std::string label, Limits limits) {
  return std::make_shared<SerialQueue>(pool, std::move(label), limits);
}

SerialQueue::SerialQueue(asio::thread_pool& pool, std::string label, Limits limits)
    : pool_(pool), label_(std::move(label)), limits_(limits) {}

bool SerialQueue::try_post(std::string_view what, std::size_t bytes, Job job) {
  std::size_t waiting = 0;
  std::size_t held = 0;
  bool fits = false;
  bool start = false;
  {
    // The counts are copied under the lock so that the warning can be logged after the lock is
    // released.
    std::lock_guard lock(mutex_);
    waiting = waiting_.size();
    held = held_bytes_;
    // An idle queue takes any job: alone, it costs no more than the message that asked for it.
    fits = !running_ || (waiting < limits_.max_jobs && held_bytes_ + bytes <= limits_.max_bytes);
    if (fits) {
      waiting_.push_back(Entry{std::move(job), bytes});
      held_bytes_ += bytes;
      // Only the post that finds the queue idle starts a chain; a job queued while another runs
      // just waits in the deque.
      start = !running_;
      running_ = true;
    }
  }
  if (!fits) {
    logger()->warn("Dropping {} from {}: its earlier actions have not run yet ({} waiting, {} bytes held)",
                   what, label_, waiting, held);
    return false;
  }
  // The shared pointer keeps the queue alive until the posted turn runs, so a queue must be owned
  // by a shared_ptr, as create makes it.
  if (start) asio::post(pool_, [self = shared_from_this()] { self->run_next(); });
  return true;
}

void SerialQueue::run_next() {
  Entry entry;
  {
    std::lock_guard lock(mutex_);
    // A turn is posted only after a job was pushed or after the deque was seen non-empty, and only
    // this chain pops, so the front exists.
    entry = std::move(waiting_.front());
    waiting_.pop_front();
  }
  // A throwing job must not end the chain: otherwise running_ would stay true, its bytes would
  // stay held and every later job would wait forever.
  try {
    entry.job();
  } catch (...) {
  }
  entry.job = nullptr;  // the payload goes before the next job may take its room
  {
    std::lock_guard lock(mutex_);
    held_bytes_ -= entry.bytes;
    // The empty check and clearing running_ share one lock with try_post: a job pushed just before
    // is picked up by the next turn, one pushed just after starts a new chain.
    if (waiting_.empty()) {
      running_ = false;
      return;
    }
  }
  // One job per turn: other work of the pool gets a thread between two jobs of a busy phone.
  asio::post(pool_, [self = shared_from_this()] { self->run_next(); });
}

namespace {

// async_initiate hands over the awaiting coroutine's handler, so the coroutine can be resumed
// later from a pool thread's job.
template <class Token>
auto async_run_in_order(SerialQueue& queue, std::string_view what, std::size_t bytes, SerialQueue::Job work,
                        Token&& token) {
  return asio::async_initiate<Token, void(bool)>(
      [&queue, what, bytes](auto handler, SerialQueue::Job work) {
        // The caller's executor counts the pending job as work until the handler has been posted back.
        auto resume_on =
            asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        using Handler = decltype(handler);
        using Executor = decltype(resume_on);
        struct Waiter {
          Handler handler;
          Executor executor;
          // Posts the handler to the caller's executor instead of calling it, so the coroutine
          // resumes there and not on the pool thread.
          void finish(bool ran) {
            auto executor_copy = executor;
            asio::post(executor_copy,
                       [handler = std::move(handler), ran]() mutable { std::move(handler)(ran); });
          }
        };
        auto waiter = std::make_shared<Waiter>(Waiter{std::move(handler), std::move(resume_on)});
        // What the work throws is swallowed so that finish(true) is still reached: true says the
        // job ran, not that it succeeded.
        SerialQueue::Job job = [waiter, work = std::move(work)]() mutable {
          try {
            work();
          } catch (...) {
          }
          waiter->finish(true);
        };
        // A dropped job never runs, so the waiter is finished at once with false and the work is
        // destroyed unrun.
        if (!queue.try_post(what, bytes, std::move(job))) waiter->finish(false);
      },
      token, std::move(work));
}

}  // namespace

asio::awaitable<bool> run_in_order(SerialQueue& queue, std::string_view what, std::size_t bytes,
                                   SerialQueue::Job work) {
  co_return co_await async_run_in_order(queue, what, bytes, std::move(work), asio::use_awaitable);
}

}  // namespace hv::server
