#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/private_files.h"

namespace hv::testing {

// Private files that log every call, in order, and keep the bytes of every file written. With an inner
// implementation the calls go through to it (and its answers count); without one they succeed in memory.
class RecordingPrivateFiles final : public platform::PrivateFiles {
 public:
  struct Write {
    std::filesystem::path target;
    std::string bytes;
  };

  explicit RecordingPrivateFiles(const platform::PrivateFiles* inner = nullptr) : inner_(inner) {}

  std::expected<void, std::string> create_folder(const std::filesystem::path& folder) const override {
    std::lock_guard lock(mutex_);
    calls_.push_back("create_folder " + folder.string());
    return inner_ ? inner_->create_folder(folder) : std::expected<void, std::string>{};
  }

  std::expected<platform::FolderClosing, std::string> close_to_others(
      const std::filesystem::path& folder) const override {
    std::lock_guard lock(mutex_);
    calls_.push_back("close_to_others " + folder.string());
    return inner_ ? inner_->close_to_others(folder) : platform::FolderClosing{};
  }

  std::expected<void, std::string> replace_file(const std::filesystem::path& target,
                                                const std::filesystem::path& temp,
                                                std::span<const std::uint8_t> bytes) const override {
    std::lock_guard lock(mutex_);
    calls_.push_back("replace_file " + target.filename().string());
    auto result = inner_ ? inner_->replace_file(target, temp, bytes) : std::expected<void, std::string>{};
    if (result) writes_.push_back({target, std::string(bytes.begin(), bytes.end())});
    return result;
  }

  // "create_folder {path}", "close_to_others {path}" and "replace_file {file name}", in call order.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // The files written successfully, in order.
  std::vector<Write> writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }

 private:
  const platform::PrivateFiles* inner_;
  mutable std::mutex mutex_;
  mutable std::vector<std::string> calls_;
  mutable std::vector<Write> writes_;
};

}  // namespace hv::testing
