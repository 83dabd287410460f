#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/sha256.h"
#include "platform/files.h"

namespace hv::transfer {

// SHA-256 of a file as 64 lower-case hex digits, read in 256 KiB pieces (never whole in memory). Blocks:
// run it on the blocking pool.
std::expected<std::string, std::string> sha256_file_hex(const platform::Files& files,
                                                        const std::filesystem::path& path);
// The same of an open file, from its position to its end.
std::expected<std::string, std::string> sha256_file_hex(std::FILE* file);
// The same of at most the next `length` bytes of an open file.
std::expected<std::string, std::string> sha256_file_hex(std::FILE* file, std::uint64_t length);
// Feeds at most the next `length` bytes of an open file to `hash`; gives how many there were (fewer only at
// the file's end).
std::expected<std::uint64_t, std::string> hash_file_part(base::Sha256& hash, std::FILE* file,
                                                         std::uint64_t length);

// The stamp of the file at `path`, taken on an open file as a download checks it. Blocks.
std::expected<platform::FileStamp, std::error_code> file_stamp(const platform::Files& files,
                                                               const std::filesystem::path& path);

}  // namespace hv::transfer
