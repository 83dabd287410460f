/*
 * Finds where an unfinished upload's bytes are kept and deletes old ones. temp_part_path hashes
 * the relative path, size and announced SHA-256 into the file name, so the same announcement
 * always maps to the same partial file. purge_stale_parts walks that folder and removes old
 * ".part" files, skipping every failure.
 */
#include "transfer/partial_file.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "base/path_text.h"
#include "base/sha256.h"
#include "transfer/received_name.h"

namespace hv::transfer {
namespace {

// File times are compared in whole 100-nanosecond units, the resolution Windows keeps them in.
using FileTimeTicks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;

}  // namespace

std::filesystem::path temp_part_path(const std::filesystem::path& receive_dir,
                                     std::string_view sanitized_relative_path, std::uint64_t size,
                                     std::string_view announced_sha256) {
  std::string relative(sanitized_relative_path);
  // Backslashes become "/" first, so "a\b.txt" and "a/b.txt" give the same key and the same
  // partial file.
  std::replace(relative.begin(), relative.end(), '\\', '/');
  const std::string key = fmt::format("{}|{}|{}", relative, size, announced_sha256);
  const std::string name = base::sha256_hex(key).substr(0, 20) + ".part";
  return receive_dir / base::path_from_utf8(kPartialFolderName) / name;
}

void purge_stale_parts(const platform::Files& files, const std::filesystem::path& receive_dir,
                       std::chrono::system_clock::time_point now) {
  std::error_code ec;
  std::filesystem::directory_iterator entries(receive_dir / base::path_from_utf8(kPartialFolderName), ec);
  // A missing or unreadable folder means nothing to purge.
  if (ec) return;
  const FileTimeTicks now_ticks = std::chrono::floor<FileTimeTicks>(now.time_since_epoch());
  // Stepped with error codes: a folder that changes while it is listed must not throw.
  for (; entries != std::filesystem::directory_iterator(); entries.increment(ec)) {
    if (ec) return;
    const std::filesystem::directory_entry& entry = *entries;
    if (entry.path().extension() != ".part") continue;
    std::error_code entry_ec;
    const auto written = entry.last_write_time(entry_ec);
    if (entry_ec) continue;
    const FileTimeTicks written_ticks =
        std::chrono::floor<FileTimeTicks>(std::chrono::file_clock::to_sys(written).time_since_epoch());
    // A file stamped after `now`, as when the clock moved back, is kept rather than given a
    // negative age.
    if (written_ticks > now_ticks || now_ticks - written_ticks < kPartialFileLifetime) continue;
    if (entry.is_directory(entry_ec) && !entry.is_symlink(entry_ec))
      continue;  // only files are partial files
    (void)files.remove(entry.path());
  }
}

}  // namespace hv::transfer
