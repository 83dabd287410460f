#include "platform_linux/linux_private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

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

// The folders a path goes through, as the system takes it: every folder whose entry it looks up (through
// every link), and the folder it names, with what lstat says of each.
struct PathWalk {
  std::vector<std::pair<std::filesystem::path, struct stat>> holders;
  std::filesystem::path folder;
  struct stat named {};
};

std::expected<PathWalk, std::string> walk(const std::filesystem::path& path) {
  constexpr int kMaxLinks = 40;  // as the system's own limit on links in one path
  std::error_code ec;
  const std::filesystem::path whole = path.is_absolute() ? path : std::filesystem::current_path(ec) / path;
  if (ec) return std::unexpected(ec.message());
  std::deque<std::string> left;
  for (const auto& part : whole.relative_path()) left.push_back(part.native());
  PathWalk out;
  std::filesystem::path here = "/";
  int links = 0;
  while (!left.empty()) {
    std::string name = std::move(left.front());
    left.pop_front();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      here = here.parent_path();  // `here` holds no link, so its parent is the folder above
      continue;
    }
    struct stat holder {};
    if (::lstat(here.c_str(), &holder) != 0) return errno_error(errno);
    out.holders.emplace_back(here, holder);
    const std::filesystem::path entry = here / name;
    struct stat info {};
    if (::lstat(entry.c_str(), &info) != 0) return errno_error(errno);
    if (S_ISLNK(info.st_mode)) {
      if (++links > kMaxLinks) return errno_error(ELOOP);
      std::filesystem::path target = std::filesystem::read_symlink(entry, ec);
      if (ec) return std::unexpected(ec.message());
      std::vector<std::string> parts;
      for (const auto& part : target.relative_path()) parts.push_back(part.native());
      left.insert(left.begin(), parts.begin(), parts.end());
      if (target.is_absolute()) here = "/";
      continue;
    }
    if (!S_ISDIR(info.st_mode)) return errno_error(ENOTDIR);
    here = entry;
  }
  if (::lstat(here.c_str(), &out.named) != 0) return errno_error(errno);
  out.folder = here;
  return out;
}

// The first folder, from `path`'s own up, that lets someone besides its owner, this user and root write in
// it or move it away; nothing when none does.
std::expected<std::optional<OpenFolder>, std::string> open_folder_on_the_way(
    const std::filesystem::path& path) {
  auto way = walk(path);
  if (!way) return std::unexpected(std::move(way.error()));
  const auto open = [](const std::filesystem::path& folder, const struct stat& info,
                       OpenFolder::Cause cause) {
    return OpenFolder{folder, static_cast<std::uint32_t>(info.st_mode & 07777),
                      static_cast<std::uint32_t>(info.st_uid), cause};
  };
  const mode_t others_write = S_IWGRP | S_IWOTH;
  // The folder itself: a sticky bit does not keep anyone from adding a file it does not hold yet.
  if ((way->named.st_mode & others_write) != 0)
    return open(way->folder, way->named, OpenFolder::Cause::writable);
  const uid_t me = ::geteuid();
  for (auto it = way->holders.rbegin(); it != way->holders.rend(); ++it) {
    const auto& [folder, info] = *it;
    if ((info.st_mode & others_write) != 0 && (info.st_mode & S_ISVTX) == 0)
      return open(folder, info, OpenFolder::Cause::writable);
    if (info.st_uid != me && info.st_uid != 0 && info.st_uid != way->named.st_uid)
      return open(folder, info, OpenFolder::Cause::owner);
  }
  return std::nullopt;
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

namespace {

std::expected<FolderClosing, std::string> close_folder(const std::filesystem::path& folder) {
  using Found = FolderClosing::Found;
  struct stat named {};
  if (::lstat(folder.c_str(), &named) != 0) return errno_error(errno);
  if (S_ISLNK(named.st_mode)) return FolderClosing{Found::a_link, 0, 0, std::nullopt};
  if (!S_ISDIR(named.st_mode)) return errno_error(ENOTDIR);
  // The folder itself, never what a link put in its place meanwhile names (O_NOFOLLOW then refuses the open
  // with ENOTDIR, or ELOOP), and through one descriptor, so the folder looked at is the folder changed.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int code = errno;
    if (code == ENOTDIR || code == ELOOP) return FolderClosing{Found::a_link, 0, 0, std::nullopt};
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

}  // namespace

std::expected<FolderClosing, std::string> LinuxPrivateFiles::close_to_others(
    const std::filesystem::path& folder) const {
  auto closed = close_folder(folder);
  if (!closed) return closed;
  auto open = open_folder_on_the_way(folder);
  if (!open) return std::unexpected(std::move(open.error()));
  closed->open = std::move(*open);
  return closed;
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
