#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/elevated_launcher.h"
#include "platform/file_revealer.h"

namespace hv::testing {

// Records "file {path}" and "folder {path}" (whether the folder existed then: "folder+ {path}"), and answers
// the failure it was given, if any.
class FakeFileRevealer final : public platform::FileRevealer {
 public:
  std::expected<void, std::string> reveal_file(const std::filesystem::path& file) const override {
    return add("file " + file.string());
  }
  std::expected<void, std::string> open_folder(const std::filesystem::path& folder) const override {
    return add((std::filesystem::is_directory(folder) ? "folder+ " : "folder ") + folder.string());
  }
  // What every call answers from now on; none: it is shown.
  void fail_with(std::optional<std::string> failure) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::expected<void, std::string> add(std::string call) const {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    if (failure_) return std::unexpected(*failure_);
    return {};
  }
  mutable std::mutex mutex_;
  mutable std::vector<std::string> calls_;
  std::optional<std::string> failure_;
};

// A launcher that always starts the elevated copy.
class StartingLauncher final : public platform::ElevatedLauncher {
 public:
  std::expected<void, std::string> relaunch_elevated() const override { return {}; }
};

}  // namespace hv::testing
