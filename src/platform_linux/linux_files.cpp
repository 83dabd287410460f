/*
 * Linux file operations for the platform file interface. Opened files are stdio streams with
 * buffering turned off, so fsync, sendfile and flock, which work on the descriptor, see every byte
 * written. Partial files can be reopened at an offset to resume, and data can be copied
 * kernel-side. Removal and moving are guarded: a file is removed only when it is still the same
 * regular file owned by this user. A move never overwrites an existing target; it tries up to
 * three methods, stepping down only when an error says a method is unsupported.
 */
#include "platform_linux/linux_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "base/close_on_exec.h"

namespace hv::platform {
namespace {

// Takes ownership before the buffer is changed, so the FILE is closed on every path. A null file
// turns errno from the failed open into the error.
std::expected<FilePtr, std::error_code> unbuffered(std::FILE* file) {
  if (file == nullptr) return std::unexpected(os_error(errno));
  FilePtr owned(file);
  std::setvbuf(file, nullptr, _IONBF, 0);
  return owned;
}

}  // namespace

std::expected<FilePtr, std::error_code> LinuxFiles::open_source_file(
    const std::filesystem::path& path) const {
  auto file = base::open_regular_file(path);
  if (file) std::setvbuf(file->get(), nullptr, _IONBF, 0);
  // Read front to back: a larger read-ahead window keeps a cold file streaming.
  if (file) (void)::posix_fadvise(::fileno(file->get()), 0, 0, POSIX_FADV_SEQUENTIAL);
  return file;
}

std::expected<FileStamp, std::error_code> LinuxFiles::stamp(std::FILE* file) const {
  struct stat status {};
  if (::fstat(::fileno(file), &status) != 0) return std::unexpected(os_error(errno));
  // Times are flattened to nanoseconds; for example, 2 s and 5 ns give 2'000'000'005.
  return FileStamp{
      .size = static_cast<std::uint64_t>(status.st_size),
      .modified_ns =
          static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec,
      .changed_ns = static_cast<std::int64_t>(status.st_ctim.tv_sec) * 1'000'000'000 + status.st_ctim.tv_nsec,
      .device = static_cast<std::uint64_t>(status.st_dev),
      .file_number = static_cast<std::uint64_t>(status.st_ino)};
}

std::expected<FilePtr, std::error_code> LinuxFiles::open_partial(const std::filesystem::path& path,
                                                                 std::uint64_t offset) const {
  // At offset 0 the file is created or truncated. Any other offset needs the existing file, opened
  // without truncation so the bytes before the offset stay, and positioned there for the next
  // write.
  if (offset == 0) return unbuffered(base::open_file(path, "wb"));
  auto file = unbuffered(base::open_file(path, "r+b"));
  if (!file) return file;
  if (auto moved = seek_to(file->get(), offset); !moved) return std::unexpected(std::move(moved.error()));
  return file;
}

std::expected<void, std::error_code> LinuxFiles::make_folders(const std::filesystem::path& path) const {
  std::error_code ec;
  // An existing folder is not an error, so this can be called again on the same path.
  std::filesystem::create_directories(path, ec);
  if (ec) return std::unexpected(ec);
  return {};
}

std::expected<std::uint64_t, std::error_code> LinuxFiles::file_size(const std::filesystem::path& path) const {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(ec);
  return static_cast<std::uint64_t>(size);
}

std::expected<void, std::error_code> LinuxFiles::remove(const std::filesystem::path& path) const {
  std::error_code ec;
  // A path that does not exist makes remove return false without an error, so this still succeeds.
  std::filesystem::remove(path, ec);
  if (ec) return std::unexpected(ec);
  return {};
}

std::expected<void, std::error_code> LinuxFiles::seek_to(std::FILE* file, std::uint64_t offset) const {
  const int failed = fseeko(file, static_cast<off_t>(offset), SEEK_SET);
  if (failed != 0) return std::unexpected(os_error(errno));
  return {};
}

std::expected<void, std::error_code> LinuxFiles::write(std::FILE* file,
                                                       std::span<const std::byte> data) const {
  // With buffering off, a short count means the write itself failed and errno describes why.
  if (std::fwrite(data.data(), 1, data.size(), file) != data.size()) return std::unexpected(os_error(errno));
  return {};
}

std::expected<void, std::error_code> LinuxFiles::sync(std::FILE* file) const {
  if (::fsync(::fileno(file)) != 0) return std::unexpected(os_error(errno));
  return {};
}

namespace {

// A descriptor closed when it goes; close() gives the close's own failure.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  std::expected<void, std::error_code> close() {
    // The descriptor is marked gone first, so the destructor never closes it a second time.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return std::unexpected(os_error(errno));
    return {};
  }

 private:
  int fd_;
};

}  // namespace

std::expected<FilePtr, std::error_code> LinuxFiles::create_new(const std::filesystem::path& path) const {
  // O_EXCL with O_CREAT takes no link at the name, dangling or not: the file is one this call made.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(os_error(errno));
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(os_error(error));
  }
  return unbuffered(file);
}

std::expected<std::uint64_t, std::error_code> LinuxFiles::copy_some(std::FILE* from, std::FILE* to,
                                                                    std::uint64_t most) const {
  // The kernel copies between the two files; no buffer of ours.
  for (;;) {
    // With no offset given, sendfile reads from and advances the position of `from`. The count may
    // be below `most`, and it is 0 at end of file; the caller loops. Only EINTR repeats the call.
    const ssize_t sent = ::sendfile(::fileno(to), ::fileno(from), nullptr, static_cast<std::size_t>(most));
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) return std::unexpected(os_error(errno));
    return static_cast<std::uint64_t>(sent);
  }
}

std::expected<bool, std::error_code> LinuxFiles::remove_if_same(const std::filesystem::path& path,
                                                                FileIdentity identity) const {
  // A bare name such as "part.tmp" is looked up in "." under the name "part.tmp".
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : ".";
  const std::filesystem::path name = path.filename();
  // The look and the removal name the file in one folder, whatever happens to the folder's path meanwhile.
  Descriptor folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return std::unexpected(os_error(errno));
  struct stat status {};
  // AT_SYMLINK_NOFOLLOW inspects a link itself, so a link fails the regular-file check below and
  // is left alone. A name that is already gone means nothing was removed.
  if (::fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    return std::unexpected(os_error(errno));
  }
  // Device and inode must match the identity the caller recorded, so a different file put under
  // the same name is not removed.
  if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid() ||
      static_cast<std::uint64_t>(status.st_dev) != identity.device ||
      static_cast<std::uint64_t>(status.st_ino) != identity.file_number)
    return false;
  if (::unlinkat(folder.get(), name.c_str(), 0) != 0) {
    // The file vanished between the check and the unlink, so this call removed nothing and returns
    // false.
    if (errno == ENOENT) return false;
    return std::unexpected(os_error(errno));
  }
  return true;
}

std::expected<bool, std::error_code> LinuxFiles::try_lock(std::FILE* file) const {
  // An exclusive lock without waiting: false means another open file description holds it. The
  // lock lasts as long as this descriptor.
  if (::flock(::fileno(file), LOCK_EX | LOCK_NB) == 0) return true;
  if (errno == EWOULDBLOCK) return false;
  return std::unexpected(os_error(errno));
}

std::expected<void, std::error_code> LinuxFiles::sync_folder(const std::filesystem::path& path) const {
  Descriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return std::unexpected(os_error(errno));
  // An fsync on the folder makes the names created or renamed in it durable. The close's own error
  // is reported too.
  if (::fsync(folder.get()) != 0) return std::unexpected(os_error(errno));
  return folder.close();
}

namespace {

enum class Attempt { kMoved, kTargetExists, kUnsupported, kFailed };

struct Result {
  Attempt attempt;
  std::error_code ec;
};

// These errors say a method cannot work on this file system (for example, renameat2 gives EINVAL
// for an unknown flag, and link gives EPERM where hard links are not allowed). They make the next
// method be tried and are never reported as a failure.
bool means_unsupported(const std::error_code& ec) {
  return ec == std::errc::invalid_argument || ec == std::errc::function_not_supported ||
         ec == std::errc::operation_not_supported || ec == std::errc::not_supported ||
         ec == std::errc::operation_not_permitted;
}

Result classify(const std::error_code& ec) {
  if (!ec) return {Attempt::kMoved, {}};
  // EEXIST means the target name is taken, which is an answer, not an error.
  if (ec == std::errc::file_exists) return {Attempt::kTargetExists, ec};
  if (means_unsupported(ec)) return {Attempt::kUnsupported, ec};
  return {Attempt::kFailed, ec};
}

Result atomic_rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  // With RENAME_NOREPLACE the kernel checks for the target and renames in one step, failing with
  // EEXIST if it exists.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return {Attempt::kMoved, {}};
  return classify(std::error_code(errno, std::generic_category()));
}

Result link_then_unlink(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  // A hard link also refuses an existing name with EEXIST, so the target is never overwritten.
  std::filesystem::create_hard_link(from, to, ec);
  Result linked = classify(ec);
  if (linked.attempt != Attempt::kMoved) return linked;
  std::filesystem::remove(from, ec);
  if (ec) {
    // Leaving both names would let a later resume of the partial file cut the stored file through the
    // shared inode; take the new name back and report the failure instead.
    std::error_code ignored;
    std::filesystem::remove(to, ignored);
    return {Attempt::kFailed, ec};
  }
  return linked;
}

Result check_then_rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  // symlink_status looks at the name itself, so even a dangling link at `to` counts as a taken
  // target.
  if (std::filesystem::exists(std::filesystem::symlink_status(to, ec))) return {Attempt::kTargetExists, {}};
  std::filesystem::rename(from, to, ec);
  return ec ? Result{Attempt::kFailed, ec} : Result{Attempt::kMoved, {}};
}

}  // namespace

std::expected<MoveOutcome, std::error_code> LinuxFiles::move_no_replace(const std::filesystem::path& from,
                                                                        const std::filesystem::path& to,
                                                                        NoReplaceMethod first) const {
  // The result starts as unsupported so the chain below decides where to begin. kAtomicRename
  // starts with renameat2, and kCheckThenRename goes straight to the last method. Any other choice
  // starts with the hard link. For example, kAtomicRename on a file system that gives EINVAL and
  // then EPERM ends in check_then_rename.
  Result result{Attempt::kUnsupported, {}};
  if (first == NoReplaceMethod::kAtomicRename) result = atomic_rename(from, to);
  if (result.attempt == Attempt::kUnsupported && first != NoReplaceMethod::kCheckThenRename) {
    result = link_then_unlink(from, to);
  }
  if (result.attempt == Attempt::kUnsupported) result = check_then_rename(from, to);

  switch (result.attempt) {
    case Attempt::kMoved:
      return MoveOutcome::kMoved;
    case Attempt::kTargetExists:
      return MoveOutcome::kTargetExists;
    // Only kFailed arrives here: an unsupported result always falls through to check_then_rename,
    // which never reports it.
    default:
      return std::unexpected(result.ec);
  }
}

}  // namespace hv::platform
