#include "host/host_loop.h"

#include <csignal>

#include "host/host_lines.h"

namespace hv::host {

namespace {

void wait_for_signal(boost::asio::signal_set& signals, platform::ShellHooks& hooks) {
  signals.async_wait([&signals, &hooks](const boost::system::error_code& ec, int signal_number) {
    if (ec) return;
    host_logger()->debug("signal {}: tray item `quit`", signal_number);
    hooks.tray_menu_item("quit");
    wait_for_signal(signals, hooks);
  });
}

}  // namespace

void quit_on_signals(boost::asio::signal_set& signals, platform::ShellHooks& hooks) {
  signals.add(SIGINT);
  signals.add(SIGTERM);
  wait_for_signal(signals, hooks);
}

void end_if_allowed(platform::ShellHooks* hooks, int code, std::optional<int>& exit_code,
                    boost::asio::io_context& io) {
  if (hooks != nullptr && hooks->exit_requested()) {
    exit_code = code;
    io.stop();
  }
}

}  // namespace hv::host
