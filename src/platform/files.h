#pragma once

// Files as transfers use them: opened for large unbuffered reads and writes (wide paths on Windows), made
// new where a name may be taken, moved to a name without ever replacing what is already there, copied
// between open files where a move cannot reach, flushed to the disk, sized, locked and removed (by name, or
// only while a name still holds a given file), and the folders they go in made. Each platform implements
// Files. A failure is the system's error itself, so that a caller can tell a folder that refuses every write
// (read-only, full, not permitted) from one file's trouble; its message() is the text to show.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <system_error>

namespace hv::platform {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The system's error for an errno value, and its text.
inline std::error_code os_error(int error) {
  return {error, std::generic_category()};
}
inline std::string os_error_text(int error) {
  return os_error(error).message();
}

// The failure of a path that names something other than a regular file (a pipe, a socket, a device, a
// folder) where a file's bytes are to be read: reading a pipe, or opening one, may wait for ever.
class FileKindCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "file kind"; }
  std::string message(int) const override { return "not a regular file"; }
};
inline const std::error_category& file_kind_category() {
  static const FileKindCategory category;
  return category;
}
inline std::error_code not_regular_file_error() {
  return {1, file_kind_category()};
}

// What tells one version of a file from another without reading it: its length, when it was last written
// and when it last changed in any way (nanoseconds since the epoch, as the file system keeps them), and which
// file it is (device and file number).
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  std::uint64_t device = 0;
  std::uint64_t file_number = 0;

  bool operator==(const FileStamp&) const = default;
};

// Whether two stamps are of one file with the same content as far as a stamp can tell: the same file, length
// and time of writing. A file rewritten in place, grown, cut or put back under its name differs in one of
// them. The change time is left out: it moves with what leaves the content as it was (a change of
// permissions, a new link, an extended attribute, a rename), and it is what tells a file rewritten and given
// its old time of writing back only where a hash can then judge the bytes.
inline bool same_content_stamp(const FileStamp& a, const FileStamp& b) {
  return a.size == b.size && a.modified_ns == b.modified_ns && a.device == b.device &&
         a.file_number == b.file_number;
}

// Which file a name or an open file is: it stays through renames and writes, and a file made in place of
// a removed one is another.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file_number = 0;

  bool operator==(const FileIdentity&) const = default;
};

inline FileIdentity identity_of(const FileStamp& stamp) {
  return {stamp.device, stamp.file_number};
}

enum class NoReplaceMethod {
  kAtomicRename,     // one atomic rename that refuses an existing target (renameat2 on Linux)
  kHardLink,         // link the new name (refused when it exists), then unlink the old one
  kCheckThenRename,  // last resort for file systems with neither: a small window remains
};

enum class MoveOutcome { kMoved, kTargetExists };

class Files {
 public:
  virtual ~Files() = default;

  // Opens `path` for reading, unbuffered (callers read in large pieces of their own), without waiting:
  // anything but a regular file (a pipe, whose open waits for a writer; a device; a socket; a folder) is
  // refused at once with not_regular_file_error().
  virtual std::expected<FilePtr, std::error_code> open_source_file(
      const std::filesystem::path& path) const = 0;

  // The stamp of an open file.
  virtual std::expected<FileStamp, std::error_code> stamp(std::FILE* file) const = 0;

  // Opens the partial file for writing, unbuffered, creating it when missing: cut to 0 bytes when
  // `offset` is 0, else positioned at `offset` with what lies before it kept.
  virtual std::expected<FilePtr, std::error_code> open_partial(const std::filesystem::path& path,
                                                               std::uint64_t offset) const = 0;

  // Makes the folder `path` and every missing folder above it; one already there is no failure.
  virtual std::expected<void, std::error_code> make_folders(const std::filesystem::path& path) const = 0;

  // The size in bytes of the file at `path`.
  virtual std::expected<std::uint64_t, std::error_code> file_size(
      const std::filesystem::path& path) const = 0;

  // Removes the file (or empty folder) at `path`; nothing there is no failure.
  virtual std::expected<void, std::error_code> remove(const std::filesystem::path& path) const = 0;

  // Moves the file position to `offset`.
  virtual std::expected<void, std::error_code> seek_to(std::FILE* file, std::uint64_t offset) const = 0;

  // Writes all of `data` at the file position.
  virtual std::expected<void, std::error_code> write(std::FILE* file,
                                                     std::span<const std::byte> data) const = 0;

  // Flushes what was written to `file` to the disk: it survives a power cut.
  virtual std::expected<void, std::error_code> sync(std::FILE* file) const = 0;

  // Makes the file `path` new, empty, for writing, unbuffered: whatever is there already (a file, a folder, a
  // link, dangling or not) refuses it with std::errc::file_exists and is left as it is; no link is followed.
  virtual std::expected<FilePtr, std::error_code> create_new(const std::filesystem::path& path) const = 0;

  // Copies at most `most` bytes from the position of `from` to the position of `to`, both moving on, without
  // a buffer of the caller's; gives how many, which may be fewer than asked, and 0 only at the end of `from`.
  // For a move that cannot reach another file system (which fails with std::errc::cross_device_link).
  virtual std::expected<std::uint64_t, std::error_code> copy_some(std::FILE* from, std::FILE* to,
                                                                  std::uint64_t most) const = 0;

  // Removes the name `path` only while it holds the regular file `identity` of this program's user: gives
  // whether it did (false when the name holds another file, or nothing). A folder of `path` that cannot be
  // opened is its error. Nothing follows a link at the name. A window of one system call remains between the
  // look and the removal, in which only someone who may write the folder could put another file there.
  virtual std::expected<bool, std::error_code> remove_if_same(const std::filesystem::path& path,
                                                              FileIdentity identity) const = 0;

  // Takes the open file's lock, for as long as it stays open, unless another open of it holds the lock (in
  // this process or another): gives whether it took it, without waiting.
  virtual std::expected<bool, std::error_code> try_lock(std::FILE* file) const = 0;

  // Flushes the names of the folder `path` to the disk: a file just moved into it is still there under its
  // name after a power cut.
  virtual std::expected<void, std::error_code> sync_folder(const std::filesystem::path& path) const = 0;

  // Moves `from` to `to` unless `to` exists. Starts with `first` and falls back to the next method when
  // the file system does not support one; tests start further down to reach the fallbacks.
  virtual std::expected<MoveOutcome, std::error_code> move_no_replace(const std::filesystem::path& from,
                                                                      const std::filesystem::path& to,
                                                                      NoReplaceMethod first) const = 0;
  std::expected<MoveOutcome, std::error_code> move_no_replace(const std::filesystem::path& from,
                                                              const std::filesystem::path& to) const {
    return move_no_replace(from, to, NoReplaceMethod::kAtomicRename);
  }
};

}  // namespace hv::platform
