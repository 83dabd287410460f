#pragma once

// Running one coroutine to its end in a test.

#include <chrono>
#include <future>
#include <stdexcept>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace hv::testing {

// Runs `task` on `io` until `io` has nothing left to do, and gives what the task returned or throws what it
// threw. Whatever else was started on `io` runs too, and `io` may have run before. A task still waiting when
// `io` runs out of work (on something nothing will complete) throws rather than hanging the test.
template <class T>
T run_coro(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
  auto result = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.restart();
  io.run();
  if (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    throw std::logic_error("the coroutine was still waiting when its io_context ran out of work");
  }
  return result.get();
}

// The same on an io_context of its own.
template <class T>
T run_coro(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  return run_coro(io, std::move(task));
}

}  // namespace hv::testing
