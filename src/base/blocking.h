#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <type_traits>
#include <utility>

namespace hv::base {

// Runs `work` on the blocking pool and resumes the awaiting coroutine on its own executor with the result.
template <class F>
auto run_blocking(boost::asio::thread_pool& pool, F work)
    -> boost::asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  co_return co_await boost::asio::co_spawn(
      pool, [work = std::move(work)]() mutable -> boost::asio::awaitable<R> { co_return work(); },
      boost::asio::use_awaitable);
}

// Starts `work` on the blocking pool and does not wait for it; what it throws is dropped.
template <class F>
void start_blocking(boost::asio::thread_pool& pool, F work) {
  boost::asio::post(pool, [work = std::move(work)]() mutable {
    try {
      work();
    } catch (...) {
    }
  });
}

}  // namespace hv::base
