#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace hv::transfer {

// SHA-256 of a file as 64 lower-case hex digits, read in 256 KiB pieces (never whole in memory). Blocks:
// run it on the blocking pool.
std::expected<std::string, std::string> sha256_file_hex(const std::filesystem::path& path);

// SHA-256 of a text as 64 lower-case hex digits.
std::string sha256_text_hex(std::string_view text);

}  // namespace hv::transfer
