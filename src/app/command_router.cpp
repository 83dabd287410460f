#include "app/command_router.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <exception>

#include "app/logging.h"

namespace hv::app {

namespace asio = boost::asio;

namespace {

asio::awaitable<void> run_command(CommandBody body, platform::Invocation call,
                                  std::shared_ptr<platform::InvokeReply> reply) {
  CommandResult result;
  try {
    auto args = json::parse(call.args_json, {.duplicates = json::Duplicates::LastWins});
    if (!args) {
      reply->reject(args.error().text());
      co_return;
    }
    result = co_await body(std::move(*args));
  } catch (const std::exception& e) {
    // A fault in one command must not take the router or the other commands down.
    logger()->error("command {} failed: {}", call.command, e.what());
    result = std::unexpected(std::string("internal error"));
  }
  if (result) {
    reply->resolve(std::move(*result));
  } else {
    reply->reject(std::move(result.error()));
  }
}

}  // namespace

void CommandRouter::add(std::string name, CommandBody body) {
  commands_.insert_or_assign(std::move(name), std::move(body));
}

bool CommandRouter::contains(std::string_view name) const {
  return commands_.find(name) != commands_.end();
}

bool CommandRouter::dispatch(platform::Invocation call, std::shared_ptr<platform::InvokeReply> reply) const {
  auto it = commands_.find(call.command);
  if (it == commands_.end()) return false;
  auto strand = window_strand(call.window);
  asio::co_spawn(strand, run_command(it->second, std::move(call), std::move(reply)), asio::detached);
  return true;
}

asio::strand<asio::any_io_executor> CommandRouter::window_strand(std::string_view window) const {
  std::lock_guard lock(strands_mutex_);
  auto it = strands_.find(window);
  if (it == strands_.end()) it = strands_.emplace(std::string(window), asio::make_strand(executor_)).first;
  return it->second;
}

}  // namespace hv::app
