#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/elevated_launcher.h"
#include "platform/file_revealer.h"

namespace hv::testing {

// Records "file {path}" and "folder {path}" (whether the folder existed then: "folder+ {path}").
class FakeFileRevealer final : public platform::FileRevealer {
 public:
  void reveal_file(const std::filesystem::path& file) const override { add("file " + file.string()); }
  void open_folder(const std::filesystem::path& folder) const override {
    add((std::filesystem::is_directory(folder) ? "folder+ " : "folder ") + folder.string());
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void add(std::string call) const {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  mutable std::vector<std::string> calls_;
};

// A launcher that always starts the elevated copy.
class StartingLauncher final : public platform::ElevatedLauncher {
 public:
  std::expected<void, std::string> relaunch_elevated() const override { return {}; }
};

}  // namespace hv::testing
