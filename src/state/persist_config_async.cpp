/*
 * Runs the blocking settings save on the blocking pool and returns its result to the awaiting
 * coroutine.
 */
#include "state/persist_config_async.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "state/lock_discipline.h"
#include "state/persist_config.h"

namespace hv::state {

namespace asio = boost::asio;

namespace {

// The state is a by-value parameter, so the coroutine frame holds its own AppState while it runs
// on the pool.
asio::awaitable<bool> save_on_pool(AppState state) {
  co_return persist_config_blocking(state);
}

}  // namespace

asio::awaitable<bool> persist_config(AppState state, asio::thread_pool& blocking_pool) {
  expect_state_lock_free("a settings save");
  co_return co_await asio::co_spawn(blocking_pool, save_on_pool(std::move(state)), asio::use_awaitable);
}

}  // namespace hv::state
