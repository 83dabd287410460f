#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace boost::asio {
class thread_pool;
}

namespace hv::server {

// Bounds of a phone's serial queue.
struct SerialQueueLimits {
  // Jobs waiting behind the running one: far more than a person types ahead while a few messages are
  // being typed out.
  std::size_t max_jobs = 256;
  // Room for two of the largest clipboard pictures a phone may send (a frame holds up to 16 MiB).
  std::size_t max_bytes = 32 * 1024 * 1024;
};

// The blocking work of one phone whose effects the user sees in order (typed text, macros, clipboard
// writes): jobs run on the blocking pool one at a time, in the order they were queued, each on whichever
// pool thread is free.
//
// Drop policy: a job that finds `max_jobs` jobs waiting, or whose payload would take the payloads of the
// waiting and running jobs past `max_bytes`, is dropped with a warning naming it; a queue with nothing
// running takes any job. So a phone that sends faster than its work runs loses its newest work, and
// everything accepted still runs, in order.
class SerialQueue : public std::enable_shared_from_this<SerialQueue> {
 public:
  using Limits = SerialQueueLimits;
  using Job = std::move_only_function<void()>;

  // `label` names the queue's phone in warnings. The pool must outlive every job.
  static std::shared_ptr<SerialQueue> create(boost::asio::thread_pool& pool, std::string label,
                                             Limits limits = {});
  SerialQueue(boost::asio::thread_pool& pool, std::string label, Limits limits);

  // Queues `job`, whose payload takes `bytes`; `what` names it in the warning when it is dropped. True
  // when it was queued. What a job throws is dropped.
  bool try_post(std::string_view what, std::size_t bytes, Job job);

 private:
  struct Entry {
    Job job;
    std::size_t bytes = 0;
  };
  void run_next();

  boost::asio::thread_pool& pool_;
  const std::string label_;
  const Limits limits_;
  std::mutex mutex_;
  std::deque<Entry> waiting_;
  std::size_t held_bytes_ = 0;  // of the waiting jobs and the running one
  bool running_ = false;
};

// Queues `work` behind the jobs already in `queue` and resumes the caller on its own executor once it has
// run (true), or without waiting when it was dropped (false).
boost::asio::awaitable<bool> run_in_order(SerialQueue& queue, std::string_view what, std::size_t bytes,
                                          SerialQueue::Job work);

}  // namespace hv::server
