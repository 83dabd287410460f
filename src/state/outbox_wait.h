#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>

#include "state/outbox.h"

namespace hv::state {

// The next frame of the queue, waited for without holding a thread; none once the queue has ended
// (closed, and every message queued before taken). The waiting coroutine resumes on its own executor.
// A cancellation through the coroutine's cancellation slot (for example the other branch of a parallel
// group ending) ends the wait by throwing boost::system::system_error with operation_aborted.
boost::asio::awaitable<std::optional<OutboxFrame>> receive_next(OutboxReceiver& receiver);

}  // namespace hv::state
