#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "host/windowless_shell.h"
#include "platform/desktop_shell.h"

namespace hv::host {

struct HeadlessHostSettings {
  std::filesystem::path socket_path;
  // A longer line closes its connection.
  std::size_t max_line_bytes = 32 * 1024 * 1024;
  // A window that lets this much output pile up unread is closed.
  std::size_t max_pending_bytes = 256 * 1024 * 1024;
  LoopSettings loop{};
};

// The shell without a screen: each window is a connection to one owner-only Unix socket speaking
// newline-delimited compact JSON (see host/host_lines.h). The first line of a connection names its window;
// requests are answered in the order the commands finish; events go to every window; host lines stand for
// what the user does to the shell. A window is a record per label (made by the core or by a connection
// naming it, gone with its connection); tray and window calls are logged at debug level.
class HeadlessHost final : public WindowlessShell {
 public:
  // Binds the socket (an old socket file at the path is replaced) with mode 0600 before it listens.
  static std::expected<std::unique_ptr<HeadlessHost>, std::string> create(HeadlessHostSettings settings);
  ~HeadlessHost() override;

  struct Impl;

 private:
  explicit HeadlessHost(std::unique_ptr<Impl> impl);
  void serve() override;
  // A clean exit leaves no socket behind (a killed copy's is replaced at the next start).
  void served() override;
  std::unique_ptr<Impl> impl_;
};

}  // namespace hv::host
