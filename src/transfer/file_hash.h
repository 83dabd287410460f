#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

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

// A file's hash with the hash's state after each whole kHashMarkBytes of it (state::OutgoingFile's marks).
inline constexpr std::uint64_t kHashMarkBytes = 262'144;
struct MarkedHash {
  std::string hex;
  std::shared_ptr<const std::vector<base::Sha256>> marks;
};
// The same of an open file, from its position to its end, with the marks.
std::expected<MarkedHash, std::string> sha256_file_marked(std::FILE* file);

// The hash's state after the first `offset` bytes of what `marks` were made of, where a mark is kept there
// (0, or a whole number of kHashMarkBytes); none elsewhere.
std::optional<base::Sha256> hash_state_at(const std::vector<base::Sha256>* marks, std::uint64_t offset);

// The stamp of the file at `path`, taken on an open file as a download checks it. Blocks.
std::expected<platform::FileStamp, std::error_code> file_stamp(const platform::Files& files,
                                                               const std::filesystem::path& path);

}  // namespace hv::transfer
