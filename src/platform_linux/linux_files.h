/*
 * Declares the Linux implementation of the Files interface. Every operation is a const override
 * that reports failure as a std::error_code inside std::expected, so callers test each result
 * rather than catching exceptions. Several operations take the std::FILE handles that
 * open_source_file, open_partial and create_new return.
 */
#pragma once

#include "platform/files.h"

namespace hv::platform {

// Files through the C library, moved with renameat2 where the file system has it.
class LinuxFiles final : public Files {
 public:
  std::expected<FilePtr, std::error_code> open_source_file(const std::filesystem::path& path) const override;
  std::expected<FileStamp, std::error_code> stamp(std::FILE* file) const override;
  std::expected<FilePtr, std::error_code> open_partial(const std::filesystem::path& path,
                                                       std::uint64_t offset) const override;
  std::expected<void, std::error_code> make_folders(const std::filesystem::path& path) const override;
  std::expected<std::uint64_t, std::error_code> file_size(const std::filesystem::path& path) const override;
  std::expected<void, std::error_code> remove(const std::filesystem::path& path) const override;
  std::expected<void, std::error_code> seek_to(std::FILE* file, std::uint64_t offset) const override;
  std::expected<void, std::error_code> write(std::FILE* file, std::span<const std::byte> data) const override;
  std::expected<void, std::error_code> sync(std::FILE* file) const override;
  std::expected<FilePtr, std::error_code> create_new(const std::filesystem::path& path) const override;
  std::expected<std::uint64_t, std::error_code> copy_some(std::FILE* from, std::FILE* to,
                                                          std::uint64_t most) const override;
  // The bool answers whether the file was removed, which is separate from a failure; a failure
  // arrives as the error_code instead.
  std::expected<bool, std::error_code> remove_if_same(const std::filesystem::path& path,
                                                      FileIdentity identity) const override;
  // Not getting the lock comes back as a value, not as an error_code.
  std::expected<bool, std::error_code> try_lock(std::FILE* file) const override;
  std::expected<void, std::error_code> sync_folder(const std::filesystem::path& path) const override;
  using Files::move_no_replace;
  // The using declaration above keeps Files' other move_no_replace overloads callable on
  // LinuxFiles, because declaring this override would otherwise hide them.
  std::expected<MoveOutcome, std::error_code> move_no_replace(const std::filesystem::path& from,
                                                              const std::filesystem::path& to,
                                                              NoReplaceMethod first) const override;
};

}  // namespace hv::platform
