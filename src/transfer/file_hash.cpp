/*
 * Hashes files with SHA-256 as hex text, read in pieces of kHashMarkBytes, either whole or up to a
 * given length. sha256_file_marked also keeps a copy of the hash state after every full mark, so
 * hash_state_at can continue a hash from any mark offset without reading the bytes before it.
 * file_stamp opens a file and reads its stamp.
 */
#include "transfer/file_hash.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <span>
#include <system_error>
#include <vector>

#include "base/sha256.h"
#include "platform/files.h"

namespace hv::transfer {
namespace {

constexpr std::size_t kHashPiece = kHashMarkBytes;

}  // namespace

std::expected<std::string, std::string> sha256_file_hex(const platform::Files& files,
                                                        const std::filesystem::path& path) {
  auto file = files.open_source_file(path);
  if (!file) return std::unexpected(file.error().message());
  return sha256_file_hex(file->get());
}

std::expected<std::string, std::string> sha256_file_hex(std::FILE* file) {
  return sha256_file_hex(file, std::numeric_limits<std::uint64_t>::max());
}

std::expected<std::string, std::string> sha256_file_hex(std::FILE* file, std::uint64_t length) {
  base::Sha256 digest;
  if (auto read = hash_file_part(digest, file, length); !read)
    return std::unexpected(std::move(read.error()));
  return digest.finish_hex();
}

std::expected<std::uint64_t, std::string> hash_file_part(base::Sha256& hash, std::FILE* file,
                                                         std::uint64_t length) {
  // With `length` 0 the piece is empty and the loop never runs, so 0 is returned.
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::uint64_t>(kHashPiece, length)));
  std::uint64_t read = 0;
  while (read < length) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), length - read));
    const std::size_t n = std::fread(piece.data(), 1, want, file);
    hash.update(std::span<const std::uint8_t>(piece.data(), n));
    read += n;
    // A short read ends the loop. It is an error only when the stream's error flag is set;
    // otherwise it is the end of file, and the count read so far is returned.
    if (n < want) {
      if (std::ferror(file)) return std::unexpected(platform::os_error_text(errno));
      break;
    }
  }
  return read;
}

std::expected<MarkedHash, std::string> sha256_file_marked(std::FILE* file) {
  base::Sha256 digest;
  std::vector<base::Sha256> marks;
  for (;;) {
    auto read = hash_file_part(digest, file, kHashMarkBytes);
    if (!read) return std::unexpected(std::move(read.error()));
    // A file of exactly two marks' length records two marks; the third call reads 0 bytes and
    // stops here.
    if (*read < kHashMarkBytes) break;
    marks.push_back(digest.copy());
  }
  MarkedHash hash;
  // The pointer stays null when the file is shorter than one mark.
  if (!marks.empty()) hash.marks = std::make_shared<const std::vector<base::Sha256>>(std::move(marks));
  hash.hex = digest.finish_hex();
  return hash;
}

std::optional<base::Sha256> hash_state_at(const std::vector<base::Sha256>* marks, std::uint64_t offset) {
  if (offset == 0) return base::Sha256();
  if (marks == nullptr || offset % kHashMarkBytes != 0) return std::nullopt;
  // For example, an offset of 2 × kHashMarkBytes gives index 1, the state after the second mark;
  // offsets between marks, or past the last mark, give none.
  const std::uint64_t index = offset / kHashMarkBytes - 1;
  if (index >= marks->size()) return std::nullopt;
  return (*marks)[static_cast<std::size_t>(index)].copy();
}

std::expected<platform::FileStamp, std::error_code> file_stamp(const platform::Files& files,
                                                               const std::filesystem::path& path) {
  auto file = files.open_source_file(path);
  if (!file) return std::unexpected(file.error());
  return files.stamp(file->get());
}

}  // namespace hv::transfer
