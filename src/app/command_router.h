#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "json/value.h"
#include "platform/desktop_shell.h"

namespace hv::app {

// A command's answer: its value as compact JSON, or the error text the page's call fails with.
using CommandResult = std::expected<std::string, std::string>;

// A command's body; it reads its own arguments (app/command_args.h) before it changes anything.
using CommandBody = std::function<boost::asio::awaitable<CommandResult>(json::Value args)>;

// A command that never waits and never blocks (no file, no shell call that waits for the shell's thread,
// no lock held by anything slow): it runs to its end as one step.
using QuickBody = std::function<CommandResult(const json::Value& args)>;

// Selects a command by its exact name and starts it as its own task on the runtime, without waiting.
// Registration happens before the shell runs; dispatching only reads the table.
//
// The calls of one window run on that window's strand: they start in the order they were dispatched, and
// each runs up to its first wait before the next one starts, so their changes to the state apply in that
// order. A call that waits lets the next one start; answers go back as calls finish.
//
// A quick command dispatched while its window's strand is idle takes the strand and runs at once on the
// dispatching thread (the host's reader), answering before `dispatch` returns: no hand-off to a worker and
// back. Behind anything else of its window it waits its turn on the strand like any call.
class CommandRouter {
 public:
  explicit CommandRouter(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

  void add(std::string name, CommandBody body);
  void add_quick(std::string name, QuickBody body);
  bool contains(std::string_view name) const;

  // False for a name that is no command (exact and case-sensitive); nothing else happens then. True: the
  // command's task is started and answers through `reply` when it finishes.
  bool dispatch(platform::Invocation call, std::shared_ptr<platform::InvokeReply> reply) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Command {
    CommandBody body;
    QuickBody quick;  // set instead of `body` for a quick command
  };
  boost::asio::any_io_executor window_strand(std::string_view window) const;

  boost::asio::any_io_executor executor_;
  std::unordered_map<std::string, Command, Hash, std::equal_to<>> commands_;
  mutable std::mutex strands_mutex_;
  // Each a strand over the runtime's executor that a quick dispatch may enter on its own thread.
  mutable std::map<std::string, boost::asio::any_io_executor, std::less<>> strands_;
};

// One command of a group, over the context `Context` its body is given. It is registered only when `ready`
// (what it needs was given), so until then the page's call is refused as not found.
template <class Context>
struct CommandEntry {
  const char* name;
  boost::asio::awaitable<CommandResult> (*body)(std::shared_ptr<const Context>, json::Value);
  bool ready = true;
};

// One quick command of a group (see QuickBody).
template <class Context>
struct QuickEntry {
  const char* name;
  CommandResult (*body)(const std::shared_ptr<const Context>&, const json::Value&);
};

// Registers each ready command of the group with the context its body is given.
template <class Context, std::size_t N>
void add_commands(CommandRouter& router, const std::shared_ptr<const Context>& context,
                  const CommandEntry<Context> (&commands)[N]) {
  for (const CommandEntry<Context>& command : commands) {
    if (!command.ready) continue;
    router.add(command.name,
               [context, body = command.body](json::Value args) { return body(context, std::move(args)); });
  }
}

template <class Context, std::size_t N>
void add_commands(CommandRouter& router, const std::shared_ptr<const Context>& context,
                  const QuickEntry<Context> (&commands)[N]) {
  for (const QuickEntry<Context>& command : commands) {
    router.add_quick(command.name,
                     [context, body = command.body](const json::Value& args) { return body(context, args); });
  }
}

}  // namespace hv::app
