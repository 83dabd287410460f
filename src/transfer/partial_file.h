#pragma once

// Partial files: the bytes of an unfinished upload, named by what the phone announced so that a new
// connection for the same file finds them and resumes.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/files.h"

namespace hv::transfer {

// Partial files nobody finished within this time are deleted.
inline constexpr std::chrono::hours kPartialFileLifetime{24};

// "{first 20 hex digits of SHA-256 of 'relative|size|sha256'}.part" in the partial-file folder.
std::filesystem::path temp_part_path(const std::filesystem::path& receive_dir,
                                     std::string_view sanitized_relative_path, std::uint64_t size,
                                     std::string_view announced_sha256);

// Deletes, through `files`, the "*.part" files of the partial-file folder last written at least a day
// before `now` (and not after it). Blocks; failures are skipped silently.
void purge_stale_parts(const platform::Files& files, const std::filesystem::path& receive_dir,
                       std::chrono::system_clock::time_point now);

}  // namespace hv::transfer
