#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "platform/files.h"

namespace hv::transfer {

// SHA-256 of a file as 64 lower-case hex digits, read in 256 KiB pieces (never whole in memory). Blocks:
// run it on the blocking pool.
std::expected<std::string, std::string> sha256_file_hex(const platform::Files& files,
                                                        const std::filesystem::path& path);

}  // namespace hv::transfer
