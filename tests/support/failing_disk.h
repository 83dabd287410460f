#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "platform/files.h"
#include "platform_linux/linux_files.h"

namespace hv::testing {

// The system's files, except that each making of folders, each opening of a partial file, each seek, each
// write, each move, each copy and each flush of a folder first calls the hook set for it (before the transfer
// starts; called on the pool that does the work): an error fails that step as a full, read-only or broken
// disk would, and the call may also wait (a slow disk) or act on the files meanwhile. Each flush of a file
// first calls `before_sync` with the path the file was opened under. A copy copies at most `most_per_copy`
// bytes a call when set, as a system call that copies fewer bytes than asked does. Each opening of a file to
// be read first calls `before_open_source` with its path, which may change what is there (another program
// swapping the file as it is opened).
class FailingDisk final : public platform::Files {
 public:
  using Hook = std::function<std::optional<std::error_code>()>;
  using PathHook = std::function<std::optional<std::error_code>(const std::filesystem::path&)>;
  Hook before_make_folders;
  Hook before_open;
  Hook before_seek;
  Hook before_write;
  Hook before_move;
  Hook before_copy;
  Hook before_sync_folder;
  PathHook before_sync;
  std::optional<std::uint64_t> most_per_copy;
  std::function<void(const std::filesystem::path&)> before_open_source;

  std::expected<platform::FilePtr, std::error_code> open_source_file(
      const std::filesystem::path& path) const override {
    if (before_open_source) before_open_source(path);
    return opened(disk_.open_source_file(path), path);
  }
  std::expected<platform::FileStamp, std::error_code> stamp(std::FILE* file) const override {
    return disk_.stamp(file);
  }
  std::expected<void, std::error_code> make_folders(const std::filesystem::path& path) const override {
    if (auto failure = run(before_make_folders)) return std::unexpected(*failure);
    return disk_.make_folders(path);
  }
  std::expected<std::uint64_t, std::error_code> file_size(const std::filesystem::path& path) const override {
    return disk_.file_size(path);
  }
  std::expected<void, std::error_code> remove(const std::filesystem::path& path) const override {
    return disk_.remove(path);
  }
  std::expected<platform::FilePtr, std::error_code> open_partial(const std::filesystem::path& path,
                                                                 std::uint64_t offset) const override {
    if (auto failure = run(before_open)) return std::unexpected(*failure);
    return opened(disk_.open_partial(path, offset), path);
  }
  std::expected<void, std::error_code> seek_to(std::FILE* file, std::uint64_t offset) const override {
    if (auto failure = run(before_seek)) return std::unexpected(*failure);
    return disk_.seek_to(file, offset);
  }
  std::expected<void, std::error_code> write(std::FILE* file,
                                             std::span<const std::byte> data) const override {
    if (auto failure = run(before_write)) return std::unexpected(*failure);
    return disk_.write(file, data);
  }
  using Files::move_no_replace;
  std::expected<platform::MoveOutcome, std::error_code> move_no_replace(
      const std::filesystem::path& from, const std::filesystem::path& to,
      platform::NoReplaceMethod first) const override {
    if (auto failure = run(before_move)) return std::unexpected(*failure);
    return disk_.move_no_replace(from, to, first);
  }
  std::expected<void, std::error_code> sync(std::FILE* file) const override {
    if (before_sync) {
      if (auto failure = before_sync(path_of(file))) return std::unexpected(*failure);
    }
    return disk_.sync(file);
  }
  std::expected<platform::FilePtr, std::error_code> create_new(
      const std::filesystem::path& path) const override {
    return opened(disk_.create_new(path), path);
  }
  std::expected<std::uint64_t, std::error_code> copy_some(std::FILE* from, std::FILE* to,
                                                          std::uint64_t most) const override {
    if (auto failure = run(before_copy)) return std::unexpected(*failure);
    return disk_.copy_some(from, to, most_per_copy ? std::min(most, *most_per_copy) : most);
  }
  std::expected<bool, std::error_code> remove_if_same(const std::filesystem::path& path,
                                                      platform::FileIdentity identity) const override {
    return disk_.remove_if_same(path, identity);
  }
  std::expected<bool, std::error_code> try_lock(std::FILE* file) const override {
    return disk_.try_lock(file);
  }
  std::expected<void, std::error_code> sync_folder(const std::filesystem::path& path) const override {
    if (auto failure = run(before_sync_folder)) return std::unexpected(*failure);
    return disk_.sync_folder(path);
  }

 private:
  static std::optional<std::error_code> run(const Hook& hook) { return hook ? hook() : std::nullopt; }

  // Which path each open file was opened under, for before_sync.
  std::expected<platform::FilePtr, std::error_code> opened(
      std::expected<platform::FilePtr, std::error_code> file, const std::filesystem::path& path) const {
    if (file) {
      std::lock_guard lock(paths_mutex_);
      paths_[file->get()] = path;
    }
    return file;
  }
  std::filesystem::path path_of(std::FILE* file) const {
    std::lock_guard lock(paths_mutex_);
    auto found = paths_.find(file);
    return found == paths_.end() ? std::filesystem::path() : found->second;
  }

  platform::LinuxFiles disk_;
  mutable std::mutex paths_mutex_;
  mutable std::map<std::FILE*, std::filesystem::path> paths_;
};

}  // namespace hv::testing
