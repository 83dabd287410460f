/*
 * Runs the loop shared by the socket-served hosts. run wires in the program's hooks, starts
 * serving and then blocks in io.run. opened and closed keep the set of sessions and the label
 * records in step, and either the last close or a signal leads to request_exit.
 */
#include "host/host_loop.h"

#include <algorithm>
#include <boost/asio/dispatch.hpp>
#include <csignal>
#include <vector>

#include "host/host_lines.h"

namespace hv::host {

std::expected<int, std::string> HostLoop::run(platform::ShellHooks& hooks,
                                              const std::function<void()>& serve) {
  // The hooks are set before serve, so signals, sessions and exit requests from then on can find
  // them.
  rules.hooks = &hooks;
  serve();
  if (settings.quit_on_signals) {
    signals_.add(SIGINT);
    signals_.add(SIGTERM);
    wait_for_signal();
  }
  std::expected<void, std::string> setup = hooks.setup();
  if (!setup) return std::unexpected(std::move(setup.error()));
  // Returns once request_exit stops the loop; if the loop runs out of work first, the result is 0.
  io.run();
  return exit_code_.value_or(0);
}

void HostLoop::wait_for_signal() {
  signals_.async_wait([this](const boost::system::error_code& ec, int signal_number) {
    if (ec) return;
    host_logger()->debug("signal {}: tray item `quit`", signal_number);
    rules.hooks->tray_menu_item("quit");
    // The wait is set again after each signal, so a second signal asks again; an error such as a
    // cancelled wait ends the chain.
    wait_for_signal();
  });
}

void HostLoop::opened(std::shared_ptr<PageSession> window) {
  if (!records.exists(window->label())) host_logger()->debug("window {} created", window->label());
  records.adopt(window->label());
  windows_.insert(std::move(window));
}

void HostLoop::closed(const std::shared_ptr<PageSession>& window) {
  if (windows_.erase(window) == 0) return;
  host_logger()->debug("window {} gone", window->label());
  // Sessions are held by pointer, so two connections may share a label; the record goes only when
  // the last of them leaves.
  if (std::ranges::none_of(windows_, [&](const auto& w) { return w->label() == window->label(); })) {
    records.remove(window->label());
  }
  if (windows_.empty()) {
    host_logger()->debug("last window closed: exit requested");
    request_exit(0);
  }
}

bool HostLoop::open(std::string_view label) const {
  return std::ranges::any_of(windows_, [&](const auto& w) { return w->label() == label; });
}

bool HostLoop::admits(std::size_t connections) const {
  // With the default of 64, an arrival while 64 are already open is refused.
  if (connections < settings.max_connections) return true;
  host_logger()->warn("too many window connections; one refused");
  return false;
}

void HostLoop::hand_out(std::shared_ptr<const Emission> emission) {
  boost::asio::dispatch(io, [this, emission = std::move(emission)] {
    // A put may close its window (output piled up unread), which takes it out of the set: walk a copy.
    std::vector<std::shared_ptr<PageSession>> taking;
    for (const auto& window : windows_) {
      if (window->takes(*emission)) taking.push_back(window);
    }
    for (const auto& window : taking) window->take(emission);
  });
}

void HostLoop::request_exit(int code) {
  // If the program declines, neither the code nor the loop changes, so a later request can still
  // end the run.
  if (rules.hooks != nullptr && rules.hooks->exit_requested()) {
    exit_code_ = code;
    io.stop();
  }
}

}  // namespace hv::host
