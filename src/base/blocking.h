#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <type_traits>
#include <utility>

namespace hv::base {

// g++ 12 miscompiles a temporary of class type that is initialized member by member (a lambda with captures
// of class type, `{}` or `T{...}` of an aggregate such as a settings struct) when it is made inside an
// expression with co_await: it is destroyed twice, or its strings are freed from the wrong place. Such a
// value is made in a statement of its own and moved in:
//
//   auto work = [piece = std::move(piece)] { ... };
//   co_await run_blocking(pool, std::move(work));
//
// Lambdas that capture only by reference (and values made by a constructor or returned by a function) are
// not affected.

// Runs `work` on the blocking pool and resumes the awaiting coroutine on its own executor with the result.
template <class F>
auto run_blocking(boost::asio::thread_pool& pool, F work)
    -> boost::asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  auto on_pool = [work = std::move(work)]() mutable -> boost::asio::awaitable<R> { co_return work(); };
  co_return co_await boost::asio::co_spawn(pool, std::move(on_pool), boost::asio::use_awaitable);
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
