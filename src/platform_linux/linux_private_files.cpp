#include "platform_linux/linux_private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace hv::platform {
namespace {

std::unexpected<std::string> errno_error(int code) {
  return std::unexpected(std::system_category().message(code));
}

bool is_folder(const std::filesystem::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

// The rename is durable only once the folder holding it reaches the disk.
std::expected<void, std::string> sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno_error(errno);
  int code = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  if (code != 0) return errno_error(code);
  return {};
}

}  // namespace

std::expected<void, std::string> LinuxPrivateFiles::create_folder(const std::filesystem::path& folder) const {
  if (folder.empty() || is_folder(folder)) return {};
  std::filesystem::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder) {
    if (auto made = create_folder(parent); !made) return made;
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && !(errno == EEXIST && is_folder(folder))) {
    return errno_error(errno);
  }
  return {};
}

std::expected<FolderClosing, std::string> LinuxPrivateFiles::close_to_others(
    const std::filesystem::path& folder) const {
  using Found = FolderClosing::Found;
  struct stat named {};
  if (::lstat(folder.c_str(), &named) != 0) return errno_error(errno);
  if (S_ISLNK(named.st_mode)) return FolderClosing{Found::a_link, 0, 0};
  if (!S_ISDIR(named.st_mode)) return errno_error(ENOTDIR);
  // The folder itself, never what a link put in its place meanwhile names (O_NOFOLLOW then refuses the open
  // with ENOTDIR, or ELOOP), and through one descriptor, so the folder looked at is the folder changed.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int code = errno;
    if (code == ENOTDIR || code == ELOOP) return FolderClosing{Found::a_link, 0, 0};
    return errno_error(code);
  }
  struct stat info {};
  int code = ::fstat(fd, &info) == 0 ? 0 : errno;
  FolderClosing result;
  result.mode_before = result.mode_after = info.st_mode & 07777;
  if (code == 0 && info.st_uid != ::geteuid()) {
    result.found = Found::anothers;
  } else if (code == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    result.found = Found::closed_now;
    result.mode_after = result.mode_before & ~static_cast<std::uint32_t>(S_IWGRP | S_IWOTH);
    if (::fchmod(fd, result.mode_after) != 0) code = errno;
  }
  ::close(fd);
  if (code != 0) return errno_error(code);
  return result;
}

std::expected<void, std::string> LinuxPrivateFiles::replace_file(const std::filesystem::path& target,
                                                                 const std::filesystem::path& temp,
                                                                 std::span<const std::uint8_t> bytes) const {
  // O_EXCL|O_NOFOLLOW: never write through a file or link someone else placed at the temporary name.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno_error(errno);
  bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
  int code = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    code = errno;
  }
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    code = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return errno_error(code);
  }
  return sync_folder(target.parent_path());
}

}  // namespace hv::platform
