#pragma once

// What the hosts that run a loop of their own (browser, headless) do alike when they are asked to end.

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <optional>

#include "platform/desktop_shell.h"

namespace hv::host {

// SIGINT and SIGTERM stand for the tray's "quit" for as long as the loop runs.
void quit_on_signals(boost::asio::signal_set& signals, platform::ShellHooks& hooks);

// Stops the loop with `code` as the run's result when the program allows the exit; nothing happens before
// the program's hooks are there.
void end_if_allowed(platform::ShellHooks* hooks, int code, std::optional<int>& exit_code,
                    boost::asio::io_context& io);

}  // namespace hv::host
