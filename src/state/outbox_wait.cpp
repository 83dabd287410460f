#include "state/outbox_wait.h"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <utility>

#include "state/lock_discipline.h"
#include "state/outbox_core.h"

namespace hv::state {

namespace asio = boost::asio;

namespace {

// Takes a wait out of the queue when the waiting operation is cancelled.
struct CancelWait {
  std::weak_ptr<OutboxCore> core;
  std::uint64_t wait_id;

  void operator()(asio::cancellation_type type) {
    if ((type & asio::cancellation_type::all) == asio::cancellation_type::none) return;
    if (auto c = core.lock()) {
      if (OutboxWaker waker = c->take_waker(wait_id)) waker(true);
    }
  }
};

// Completes once the queue holds a message or has closed (at once when it already does).
template <class Token>
auto async_wait_ready(std::shared_ptr<OutboxCore> core, Token&& token) {
  return asio::async_initiate<Token, void(boost::system::error_code)>(
      [core = std::move(core)](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        // The pending wait counts as work, so the executor's run loop does not return under it.
        auto work =
            asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        OutboxWaker waker = [handler = std::move(handler), work = std::move(work),
                             slot](bool aborted) mutable {
          auto ex = work;
          asio::post(ex, [handler = std::move(handler), work = std::move(work), slot, aborted]() mutable {
            if (slot.is_connected()) slot.clear();
            handler(aborted ? boost::system::error_code(asio::error::operation_aborted)
                            : boost::system::error_code());
          });
        };
        // The cancellation handler goes in first: once the wait is registered, a sender may resume the
        // coroutine on another thread at any moment.
        const std::uint64_t wait_id = core->new_wait_id();
        if (slot.is_connected()) slot.template emplace<CancelWait>(CancelWait{core, wait_id});
        if (!core->wait(wait_id, waker)) waker(false);
      },
      token);
}

}  // namespace

asio::awaitable<std::optional<protocol::WireMessage>> receive_next(OutboxReceiver& receiver) {
  expect_state_lock_free("waiting on a phone's queue");
  const std::shared_ptr<OutboxCore> core = receiver.core();
  if (!core) co_return std::nullopt;
  for (;;) {
    if (auto message = core->pop()) co_return message;
    if (core->finished()) co_return std::nullopt;
    co_await async_wait_ready(core, asio::use_awaitable);
  }
}

}  // namespace hv::state
