#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>

namespace hv::base {

// The time limits of one connection's reads and writes, kept by deadline: each read or write sets one
// before it starts, and one timer per connection calls `cancel_io` once a deadline has passed. That costs a
// clock read per operation instead of a timer operation.
//
// Not thread-safe: the connection's tasks and `run` share one single-threaded executor. An expiry is final:
// the connection is expected to end.
class DeadlineWatchdog {
 public:
  using Clock = std::chrono::steady_clock;

  // `cancel_io` ends the connection's pending waits (a socket's cancel). While no write runs, the watchdog
  // sleeps at most `idle_wake` at a time: a write whose limit is `idle_wake` or longer then finds it awake
  // in time without waking it.
  DeadlineWatchdog(boost::asio::any_io_executor executor, std::function<void()> cancel_io,
                   Clock::duration idle_wake);

  void arm_read(Clock::duration limit) { arm(read_deadline_, Clock::now() + limit); }
  void arm_write(Clock::duration limit) { arm(write_deadline_, Clock::now() + limit); }
  void disarm_read() { read_deadline_ = Clock::time_point::max(); }
  void disarm_write() { write_deadline_ = Clock::time_point::max(); }

  // Whether a read or write deadline has passed (seen by the watchdog, which then cancelled the waits).
  bool read_expired() const { return read_expired_; }
  bool write_expired() const { return write_expired_; }

  // Watches the deadlines until `stop`; the caller keeps this object alive until it returns.
  boost::asio::awaitable<void> run();
  void stop();

 private:
  void arm(Clock::time_point& slot, Clock::time_point deadline) {
    slot = deadline;
    if (deadline < target_) timer_.cancel();  // wake it to sleep until the earlier deadline
  }

  boost::asio::steady_timer timer_;
  std::function<void()> cancel_io_;
  Clock::duration idle_wake_;
  Clock::time_point read_deadline_ = Clock::time_point::max();
  Clock::time_point write_deadline_ = Clock::time_point::max();
  Clock::time_point target_ = Clock::time_point::max();
  bool read_expired_ = false;
  bool write_expired_ = false;
  bool stopped_ = false;
};

}  // namespace hv::base
