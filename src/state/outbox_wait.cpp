#include "state/outbox_wait.h"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "state/lock_discipline.h"
#include "state/outbox_core.h"

namespace hv::state {

namespace asio = boost::asio;

namespace {

// A waiting writer's handler lives in its queue, outside the executor's own queues. When the execution
// context shuts down, this service destroys those handlers (as the context does with its own pending
// operations), so a queue that closes later never posts to a context that is gone.
class OutboxWaitService final : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;

  explicit OutboxWaitService(asio::execution_context& context) : service(context) {}

  void track(const std::shared_ptr<OutboxCore>& core) {
    {
      // A writer waits on its queue again and again from the same context: look it up only once.
      std::lock_guard core_lock(core->mutex);
      if (core->tracked_by == this) return;
      core->tracked_by = this;
    }
    std::lock_guard lock(mutex_);
    std::erase_if(cores_, [](const std::weak_ptr<OutboxCore>& c) { return c.expired(); });
    for (const auto& known : cores_) {
      if (known.lock() == core) return;
    }
    cores_.push_back(core);
  }

 private:
  void shutdown() override {
    std::vector<std::weak_ptr<OutboxCore>> cores;
    {
      std::lock_guard lock(mutex_);
      cores.swap(cores_);
    }
    for (const auto& weak : cores) {
      if (auto core = weak.lock()) {
        OutboxWaker abandoned = core->take_any_waker();
      }
    }
  }

  std::mutex mutex_;
  std::vector<std::weak_ptr<OutboxCore>> cores_;
};

asio::execution_context::id OutboxWaitService::id;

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
        asio::use_service<OutboxWaitService>(
            asio::query(asio::get_associated_executor(handler), asio::execution::context))
            .track(core);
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

asio::awaitable<std::optional<OutboxFrame>> receive_next(OutboxReceiver& receiver) {
  expect_state_lock_free("waiting on a phone's queue");
  const std::shared_ptr<OutboxCore> core = receiver.core();
  if (!core) co_return std::nullopt;
  for (;;) {
    if (auto message = receiver.try_receive()) co_return message;
    if (receiver.finished()) co_return std::nullopt;
    co_await async_wait_ready(core, asio::use_awaitable);
  }
}

}  // namespace hv::state
