#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform_linux/linux_files.h"

namespace hv::testing {

// The system's files, except that each write first calls `before_write` (set before the transfer starts;
// called on the blocking pool): a text fails that write as a full or broken disk would, and the call may
// also wait (a slow disk) or act on the files meanwhile.
class FailingDisk final : public platform::Files {
 public:
  std::function<std::optional<std::string>()> before_write;

  std::expected<platform::FilePtr, std::string> open_source_file(
      const std::filesystem::path& path) const override {
    return disk_.open_source_file(path);
  }
  std::expected<platform::FilePtr, std::string> open_partial(const std::filesystem::path& path,
                                                             std::uint64_t offset) const override {
    return disk_.open_partial(path, offset);
  }
  std::expected<void, std::string> seek_to(std::FILE* file, std::uint64_t offset) const override {
    return disk_.seek_to(file, offset);
  }
  std::expected<void, std::string> write(std::FILE* file, std::span<const std::byte> data) const override {
    if (before_write) {
      if (auto failure = before_write()) return std::unexpected(std::move(*failure));
    }
    return disk_.write(file, data);
  }
  using Files::move_no_replace;
  std::expected<platform::MoveOutcome, std::string> move_no_replace(
      const std::filesystem::path& from, const std::filesystem::path& to,
      platform::NoReplaceMethod first) const override {
    return disk_.move_no_replace(from, to, first);
  }

 private:
  platform::LinuxFiles disk_;
};

}  // namespace hv::testing
