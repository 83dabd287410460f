/*
 * Runs one connection's deadline loop. Each pass cancels I/O for any deadline that has passed,
 * marks it expired and disarms it, then sleeps until the nearest deadline or the idle wake.
 */
#include "base/deadline_watchdog.h"

#include <algorithm>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace hv::base {

namespace asio = boost::asio;

DeadlineWatchdog::DeadlineWatchdog(asio::any_io_executor executor, std::function<void()> cancel_io,
                                   Clock::duration idle_wake)
    : timer_(std::move(executor)), cancel_io_(std::move(cancel_io)), idle_wake_(idle_wake) {}

asio::awaitable<void> DeadlineWatchdog::run() {
  while (!stopped_) {
    const auto now = Clock::now();
    if (read_deadline_ <= now) {
      read_expired_ = true;
      disarm_read();
      // Disarming first keeps a later pass from cancelling again for the same expiry.
      cancel_io_();
    }
    if (write_deadline_ <= now) {
      write_expired_ = true;
      disarm_write();
      cancel_io_();
    }
    // With no write armed, the sleep is capped at now + idle_wake: with idle_wake at 5s and no
    // read deadline, it wakes after 5s.
    const auto write_wake = write_deadline_ == Clock::time_point::max() ? now + idle_wake_ : write_deadline_;
    target_ = std::min(read_deadline_, write_wake);
    timer_.expires_at(target_);
    boost::system::error_code ignored;
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

void DeadlineWatchdog::stop() {
  stopped_ = true;
  timer_.cancel();
}

}  // namespace hv::base
