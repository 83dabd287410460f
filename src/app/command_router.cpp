#include "app/command_router.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/strand.hpp>
#include <exception>
#include <utility>

#include "app/logging.h"

namespace hv::app {

namespace asio = boost::asio;

namespace {

// Set only while a quick command is being dispatched: the next strand that this thread finds idle starts
// here and now instead of on a worker.
thread_local bool t_may_enter = false;

template <class Property>
concept Queryable = asio::can_query<const asio::any_io_executor&, Property>::value;
template <class Property>
concept Requirable = asio::can_require<const asio::any_io_executor&, Property>::value;
template <class Property>
concept Preferable = asio::can_prefer<const asio::any_io_executor&, Property>::value;

// The executor under each window's strand: the runtime's, except that a strand this thread may enter (see
// above) runs its first turn inline. The strand calls it only when it goes from idle to busy, and asks for
// a never-blocking one when it has more to run, so only that one turn runs here; the rest stays on the
// runtime's workers.
class EntryExecutor {
 public:
  // Tagged, so that copying an EntryExecutor never weighs a conversion to the executor it wraps.
  EntryExecutor(std::in_place_t, asio::any_io_executor inner) noexcept : inner_(std::move(inner)) {}

  template <Queryable Property>
  decltype(auto) query(const Property& p) const noexcept {
    return asio::query(inner_, p);
  }
  template <Requirable Property>
  EntryExecutor require(const Property& p) const {
    return EntryExecutor(std::in_place, asio::require(inner_, p));
  }
  template <Preferable Property>
  EntryExecutor prefer(const Property& p) const {
    return EntryExecutor(std::in_place, asio::prefer(inner_, p));
  }

  template <class Function>
  void execute(Function&& f) const {
    if (t_may_enter && asio::query(inner_, asio::execution::blocking) != asio::execution::blocking.never) {
      t_may_enter = false;
      std::forward<Function>(f)();
      return;
    }
    inner_.execute(std::forward<Function>(f));
  }

  bool operator==(const EntryExecutor& other) const noexcept { return inner_ == other.inner_; }

 private:
  asio::any_io_executor inner_;
};

// Lets the quick command being dispatched enter its idle strand on this thread; gone with the dispatch.
class MayEnter {
 public:
  MayEnter() { t_may_enter = true; }
  ~MayEnter() { t_may_enter = false; }
  MayEnter(const MayEnter&) = delete;
  MayEnter& operator=(const MayEnter&) = delete;
};

// A fault in one command must not take the router or the other commands down.
CommandResult internal_error(const platform::Invocation& call, const std::exception& e) {
  logger()->error("command {} failed: {}", call.command, e.what());
  return std::unexpected(std::string("internal error"));
}

// A command's arguments as the page sent them; a repeated key keeps its last value.
auto parse_args(const platform::Invocation& call) {
  return json::parse(call.args_json, {.duplicates = json::Duplicates::LastWins});
}

void answer(platform::InvokeReply& reply, CommandResult result) {
  if (result) {
    reply.resolve(std::move(*result));
  } else {
    reply.reject(std::move(result.error()));
  }
}

asio::awaitable<void> run_command(CommandBody body, platform::Invocation call,
                                  std::shared_ptr<platform::InvokeReply> reply) {
  CommandResult result;
  try {
    auto args = parse_args(call);
    if (!args) {
      reply->reject(args.error().text());
      co_return;
    }
    result = co_await body(std::move(*args));
  } catch (const std::exception& e) {
    result = internal_error(call, e);
  }
  answer(*reply, std::move(result));
}

void run_quick(const QuickBody& body, const platform::Invocation& call, platform::InvokeReply& reply) {
  CommandResult result;
  try {
    auto args = parse_args(call);
    if (!args) {
      reply.reject(args.error().text());
      return;
    }
    result = body(*args);
  } catch (const std::exception& e) {
    result = internal_error(call, e);
  }
  answer(reply, std::move(result));
}

}  // namespace

void CommandRouter::add(std::string name, CommandBody body) {
  commands_.insert_or_assign(std::move(name), Command{std::move(body), {}});
}

void CommandRouter::add_quick(std::string name, QuickBody body) {
  commands_.insert_or_assign(std::move(name), Command{{}, std::move(body)});
}

bool CommandRouter::contains(std::string_view name) const {
  return commands_.find(name) != commands_.end();
}

bool CommandRouter::dispatch(platform::Invocation call, std::shared_ptr<platform::InvokeReply> reply) const {
  auto it = commands_.find(call.command);
  if (it == commands_.end()) return false;
  auto strand = window_strand(call.window);
  if (it->second.quick) {
    MayEnter here;
    asio::dispatch(strand, [&body = it->second.quick, call = std::move(call), reply = std::move(reply)] {
      run_quick(body, call, *reply);
    });
  } else {
    asio::co_spawn(strand, run_command(it->second.body, std::move(call), std::move(reply)), asio::detached);
  }
  return true;
}

asio::any_io_executor CommandRouter::window_strand(std::string_view window) const {
  std::lock_guard lock(strands_mutex_);
  auto it = strands_.find(window);
  if (it == strands_.end()) {
    it = strands_.emplace(std::string(window), asio::make_strand(EntryExecutor(std::in_place, executor_)))
             .first;
  }
  return it->second;
}

}  // namespace hv::app
