#pragma once

// What the hosts whose windows are connections served on a loop of their own thread (browser, headless) keep
// and do alike: the loop, the windows' pages and records, the walk that hands each emission to them, and the
// end.

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "host/host_lines.h"
#include "host/page_session.h"
#include "host/window_records.h"
#include "platform/desktop_shell.h"

namespace hv::host {

// What such a host takes alike.
struct LoopSettings {
  // Connections at once; more are closed on arrival.
  std::size_t max_connections = 64;
  // SIGINT and SIGTERM act as the tray's "quit" item.
  bool quit_on_signals = true;
};

// Used on the loop's thread, but for the calls of `io` and `hand_out`, which any thread may make.
class HostLoop {
 public:
  HostLoop() = default;
  HostLoop(const HostLoop&) = delete;
  HostLoop& operator=(const HostLoop&) = delete;

  boost::asio::io_context io{1};
  // What the windows' page sessions share; the host fills it before it runs.
  PageRules rules;
  WindowRecords records{&host_logger};
  LoopSettings settings;

  // Runs the loop on the calling thread until an exit is let through: `serve` starts serving, then the
  // program's set-up runs. The exit's code, or the set-up's error.
  std::expected<int, std::string> run(platform::ShellHooks& hooks, const std::function<void()>& serve);

  // A window's page came: its window's record is made with the first page of its label.
  void opened(std::shared_ptr<PageSession> window);
  // A window's page went; nothing when it was not open. The record goes with the label's last page, and the
  // last window's going asks for the exit.
  void closed(const std::shared_ptr<PageSession>& window);
  bool open(std::string_view label) const;
  // Whether a new connection may stay while `connections` are open; a refusal is logged.
  bool admits(std::size_t connections) const;

  // Each window that takes the emission is given it, on the loop's thread, in the order of the calls.
  void hand_out(std::shared_ptr<const Emission> emission);
  // Stops the loop with `code` as the run's result when the program allows the exit; nothing happens before
  // the program's hooks are there.
  void request_exit(int code);

 private:
  void wait_for_signal();

  boost::asio::signal_set signals_{io};
  std::set<std::shared_ptr<PageSession>> windows_;
  std::optional<int> exit_code_;
};

}  // namespace hv::host
