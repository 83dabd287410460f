#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_loop.h"
#include "host/page_shell.h"
#include "platform/desktop_shell.h"

namespace hv::host {

// A shell with no windows on a screen, whose windows are connections its host serves on a loop of its own
// (host/host_loop.h): the core's window calls change and read the loop's records, and the loop runs on the
// thread that runs the shell.
class WindowlessShell : public PageShell {
 public:
  std::expected<int, std::string> run(platform::ShellHooks& hooks) final;
  void run_on_shell_thread(std::function<void()> call) final;
  void exit(int code) final;
  // The tray has no icon here: it is logged and recorded, and its tooltip too, for the one tray made.
  std::expected<void, std::string> create_tray(const platform::TraySpec& tray) final;
  void set_tray_tooltip(std::string_view tray_id, std::string_view text) final;
  // No file dialog of this machine stands behind a window here, to hand back local paths: every pick is
  // cancelled.
  std::optional<std::vector<platform::PickedEntry>> pick_files() final { return std::nullopt; }
  std::optional<platform::PickedEntry> pick_folder() final { return std::nullopt; }

  std::expected<void, std::string> create_window(const platform::WindowSpec& spec) final {
    return loop_.records.create(spec);
  }
  bool window_exists(std::string_view label) final { return loop_.records.exists(label); }
  std::expected<bool, std::string> window_visible(std::string_view label) final {
    return loop_.records.visible(label);
  }
  std::expected<void, std::string> show_window(std::string_view label) final {
    return loop_.records.show(label);
  }
  std::expected<void, std::string> hide_window(std::string_view label) final {
    return loop_.records.hide(label);
  }
  std::expected<void, std::string> focus_window(std::string_view label) final {
    return loop_.records.focus(label);
  }
  std::expected<void, std::string> unminimize_window(std::string_view label) final {
    return loop_.records.unminimize(label);
  }
  std::expected<void, std::string> move_window(std::string_view label,
                                               platform::PhysicalPosition position) final {
    return loop_.records.move(label, position);
  }

 protected:
  // `loop` belongs to the host, which keeps it as long as this shell.
  explicit WindowlessShell(HostLoop& loop) : loop_(loop) {}

  // Starts serving the windows' connections, on the loop's thread as it starts.
  virtual void serve() = 0;
  // The loop has ended.
  virtual void served() {}

 private:
  void hand_out(std::shared_ptr<const Emission> emission) final { loop_.hand_out(std::move(emission)); }

  HostLoop& loop_;
  std::mutex tray_mutex_;
  std::optional<platform::TraySpec> tray_;  // under tray_mutex_
};

}  // namespace hv::host
