#pragma once

#include <boost/asio/awaitable.hpp>

#include "state/app_state.h"

namespace boost::asio {
class thread_pool;
}

namespace hv::state {

// persist_config_blocking run on the blocking pool; the awaiting coroutine resumes on its own executor once
// the file is written, with whether it was. Saves still happen one at a time, in the order they take the
// save lock.
boost::asio::awaitable<bool> persist_config(AppState state, boost::asio::thread_pool& blocking_pool);

}  // namespace hv::state
