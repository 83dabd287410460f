/*
 * A desktop shell for tests that shows nothing and runs no loop. Window calls go to a
 * WindowRecords that logs to a logger with no sinks. The pickers answer whatever the test put in
 * files and folder, and exit() only records the codes asked for. mutex_ guards the recorded exit
 * codes and the reads of the picker answers.
 */
#pragma once

#include <spdlog/spdlog.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/window_records.h"
#include "platform/desktop_shell.h"

namespace hv::testing {

// A desktop shell whose pickers answer what the test set (cancelled until then) and which records the exit
// codes asked for. It runs no loop.
class FakeDesktopShell final : public platform::DesktopShell {
 public:
  // Returns 0 at once without calling any hook, so a test drives the shell's work itself.
  std::expected<int, std::string> run(platform::ShellHooks&) override { return 0; }
  void emit(std::string_view, std::string) override {}
  void emit_state(std::string, std::shared_ptr<const hv::platform::StatePreviews>) override {}
  void emit_to(std::string_view, std::string_view, std::string_view) override {}
  std::expected<void, std::string> create_tray(const platform::TraySpec&) override { return {}; }
  void set_tray_tooltip(std::string_view, std::string_view) override {}
  // The exit is recorded, and nothing stops, so a test can check the codes asked for with exits().
  void exit(int code) override {
    std::lock_guard lock(mutex_);
    exits_.push_back(code);
  }
  // Runs the call at once on the caller's thread, since no shell thread exists.
  void run_on_shell_thread(std::function<void()> call) override { call(); }
  // Windows as records, no screen.
  std::expected<void, std::string> create_window(const platform::WindowSpec& spec) override {
    return records.create(spec);
  }
  bool window_exists(std::string_view label) override { return records.exists(label); }
  std::expected<bool, std::string> window_visible(std::string_view label) override {
    return records.visible(label);
  }
  std::expected<void, std::string> show_window(std::string_view label) override {
    return records.show(label);
  }
  std::expected<void, std::string> hide_window(std::string_view label) override {
    return records.hide(label);
  }
  std::expected<void, std::string> focus_window(std::string_view label) override {
    return records.focus(label);
  }
  std::expected<void, std::string> unminimize_window(std::string_view label) override {
    return records.unminimize(label);
  }
  std::expected<void, std::string> move_window(std::string_view label,
                                               platform::PhysicalPosition at) override {
    return records.move(label, at);
  }
  // An empty optional reads as a cancelled picker, which is the answer until the test sets files.
  std::optional<std::vector<platform::PickedEntry>> pick_files() override {
    std::lock_guard lock(mutex_);
    return files;
  }
  std::optional<platform::PickedEntry> pick_folder() override {
    std::lock_guard lock(mutex_);
    return folder;
  }

  // Returns a copy taken under the lock, so the caller can read it while other threads call
  // exit().
  std::vector<int> exits() const {
    std::lock_guard lock(mutex_);
    return exits_;
  }

  std::optional<std::vector<platform::PickedEntry>> files;
  std::optional<platform::PickedEntry> folder;
  // Window state lives here, open to the test, which can inspect or prepare it directly.
  host::WindowRecords records{&quiet};

  // A logger built from a name alone has no sinks, so the records' messages go nowhere. One static
  // instance serves every shell.
  static std::shared_ptr<spdlog::logger> quiet() {
    static auto logger = std::make_shared<spdlog::logger>("fake-desktop-shell");
    return logger;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<int> exits_;
};

}  // namespace hv::testing
