#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop_shell.h"

namespace hv::testing {

// A desktop shell whose pickers answer what the test set (cancelled until then) and which records the exit
// codes asked for. It runs no loop.
class FakeDesktopShell final : public platform::DesktopShell {
 public:
  std::expected<int, std::string> run(platform::ShellHooks&) override { return 0; }
  void emit(std::string_view, std::string) override {}
  void emit_to(std::string_view, std::string_view, std::string_view) override {}
  std::expected<void, std::string> create_tray(const platform::TraySpec&) override { return {}; }
  void set_tray_tooltip(std::string_view, std::string_view) override {}
  void exit(int code) override {
    std::lock_guard lock(mutex_);
    exits_.push_back(code);
  }
  std::optional<std::vector<platform::PickedEntry>> pick_files() override {
    std::lock_guard lock(mutex_);
    return files;
  }
  std::optional<platform::PickedEntry> pick_folder() override {
    std::lock_guard lock(mutex_);
    return folder;
  }

  std::vector<int> exits() const {
    std::lock_guard lock(mutex_);
    return exits_;
  }

  std::optional<std::vector<platform::PickedEntry>> files;
  std::optional<platform::PickedEntry> folder;

 private:
  mutable std::mutex mutex_;
  std::vector<int> exits_;
};

}  // namespace hv::testing
