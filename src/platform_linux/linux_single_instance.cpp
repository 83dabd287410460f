#include "platform_linux/linux_single_instance.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace hv::platform {
namespace {

// Asks the running copy to show its main window; false when its socket does not answer. Every other failure
// is silent: the caller ends anyway.
bool ask_first_copy_to_show(const std::filesystem::path& socket_path) {
  const std::string& path = socket_path.native();
  sockaddr_un address{};
  if (path.size() >= sizeof(address.sun_path)) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  timeval limit{2, 0};  // a first copy that is stuck does not hold the second one
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  const bool answered = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  if (answered) {
    constexpr std::string_view kLine = "{\"host\":\"show-main\"}\n";
    (void)::send(fd, kLine.data(), kLine.size(), MSG_NOSIGNAL);
  }
  ::close(fd);
  return answered;
}

// The page address in `file` as the browser host writes it ("http://127.0.0.1:<port>/index.html#token=<hex>"
// and a line feed), with its port; nothing unless the file is a regular file of this user that no one else
// may read, and holds such a line.
struct PageAddress {
  std::string text;
  std::uint16_t port = 0;
};
std::optional<PageAddress> read_page_address(const std::filesystem::path& file) {
  constexpr std::size_t kMaxBytes = 512;
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  char buffer[kMaxBytes];
  ssize_t size = -1;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
      (info.st_mode & 077) == 0) {
    size = ::read(fd, buffer, sizeof buffer);
  }
  ::close(fd);
  if (size <= 0 || static_cast<std::size_t>(size) >= kMaxBytes) return std::nullopt;
  std::string_view text(buffer, static_cast<std::size_t>(size));
  if (!text.ends_with('\n')) return std::nullopt;
  text.remove_suffix(1);
  constexpr std::string_view kOrigin = "http://127.0.0.1:";
  if (!text.starts_with(kOrigin)) return std::nullopt;
  for (char c : text) {
    if (c <= ' ' || c > '~')
      return std::nullopt;  // one line of printable ASCII, nothing for a terminal to run
  }
  unsigned port = 0;
  std::size_t at = kOrigin.size();
  while (at < text.size() && at < kOrigin.size() + 5 && text[at] >= '0' && text[at] <= '9') {
    port = port * 10 + static_cast<unsigned>(text[at++] - '0');
  }
  if (port == 0 || port > 65535 || at == text.size() || text[at] != '/') return std::nullopt;
  return PageAddress{std::string(text), static_cast<std::uint16_t>(port)};
}

// Whether something accepts connections on 127.0.0.1:`port`: an address file left by an earlier run names a
// port that no longer does.
bool loopback_port_answers(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool answered = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return answered;
}

// A first copy on the browser host: its page's address, for the user who started the second copy.
void tell_running_page(const std::filesystem::path& address_file) {
  auto address = read_page_address(address_file);
  if (!address || !loopback_port_answers(address->port)) return;
  std::printf("Halvorantis is already running; its page: %s\n", address->text.c_str());
  std::fflush(stdout);
}

}  // namespace

InstancePaths instance_paths(const std::optional<std::filesystem::path>& runtime_dir,
                             const std::filesystem::path& data_dir) {
  const std::filesystem::path& folder = runtime_dir && runtime_dir->is_absolute() ? *runtime_dir : data_dir;
  return InstancePaths{folder / "halvorantis.lock", folder / "halvorantis.sock",
                       folder / "halvorantis-page-address", data_dir / "halvorantis.lock"};
}

namespace {

// Why `folder` cannot hold the lock and the socket, or nothing when it can.
std::optional<std::string> unusable_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    return std::filesystem::exists(folder, ec) ? "is not a folder" : "does not exist";
  }
  if ((folder / "halvorantis.sock").native().size() >= sizeof(sockaddr_un::sun_path)) {
    return "is too long a path for a Unix socket";
  }
  return std::nullopt;
}

}  // namespace

std::expected<InstancePlace, std::string> choose_instance_place(
    const std::optional<std::filesystem::path>& runtime_dir, const std::filesystem::path& data_dir,
    const std::function<bool(const std::filesystem::path&)>& create_data_dir) {
  (void)create_data_dir(data_dir);
  std::string why = "XDG_RUNTIME_DIR is not set";
  if (runtime_dir && runtime_dir->is_absolute()) {
    auto unusable = unusable_folder(*runtime_dir);
    if (!unusable) return InstancePlace{instance_paths(runtime_dir, data_dir), std::nullopt};
    why = fmt::format("the runtime folder {} {}", runtime_dir->native(), *unusable);
  } else if (runtime_dir && runtime_dir->empty()) {
    why = "XDG_RUNTIME_DIR is empty";
  } else if (runtime_dir) {
    why =
        fmt::format("XDG_RUNTIME_DIR is {:?}, a relative path (it must be absolute)", runtime_dir->native());
  }
  if (auto unusable = unusable_folder(data_dir)) {
    return std::unexpected(
        fmt::format("no folder for the instance lock and the host socket: {}, and the data "
                    "folder {} {}",
                    why, data_dir.native(), *unusable));
  }
  InstancePaths paths = instance_paths(std::nullopt, data_dir);
  std::string fallback =
      fmt::format("{}: the instance lock and the host socket are in {}", why, data_dir.native());
  return InstancePlace{std::move(paths), std::move(fallback)};
}

namespace {

// What taking a lock file found.
enum class Lock { taken, held_elsewhere, no_writes, no_locks, failed };
struct LockTry {
  Lock lock = Lock::failed;
  int fd = -1;        // `taken`: the descriptor that holds the lock
  std::string found;  // `failed`: what stands where the lock should be
};

std::string error_text(int code) {
  return std::system_category().message(code);
}

// Whether no file can be made in `folder`: it is missing (and could not be made), not a folder, on a
// read-only disk, or not this user's to write.
bool takes_no_writes(const std::filesystem::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return errno == ENOENT || errno == ENOTDIR;
  if (!S_ISDIR(info.st_mode)) return true;
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return false;
  return errno == EACCES || errno == EROFS || errno == EPERM;
}

std::string user_named(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[1024];
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
    return fmt::format("{} (uid {})", found->pw_name, uid);
  return fmt::format("uid {}", uid);
}

// What stands at `file`, which could not be opened as a lock (`error`, the open's).
std::string what_stands_at(const std::filesystem::path& file, int error) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0) return fmt::format("it cannot be made ({})", error_text(error));
  switch (info.st_mode & S_IFMT) {
    case S_IFDIR:
      return "a folder stands there";
    case S_IFSOCK:
      return "a socket stands there";
    case S_IFIFO:
      return "a named pipe stands there";
    case S_IFCHR:
    case S_IFBLK:
      return "a device stands there";
    case S_IFLNK: {
      std::error_code ec;
      const std::string target = std::filesystem::read_symlink(file, ec).native();
      struct stat named {};
      const bool names_something = ::stat(file.c_str(), &named) == 0;
      return fmt::format("a symbolic link to {:?} stands there{}", target,
                         names_something ? "" : ", which names nothing");
    }
    case S_IFREG:
      return fmt::format("a file of {} (mode {:04o}) stands there, which this user cannot open ({})",
                         user_named(info.st_uid), info.st_mode & 07777, error_text(error));
    default:
      return fmt::format("something stands there that is no file ({})", error_text(error));
  }
}

// Takes the exclusive lock on `file`, creating it owner-only. Only a regular file counts, never what a link
// names. A file that exists in a folder that takes no writes is opened for reading, which locks all the
// same; where there is no such file and none can be made there, no copy can save anything there either
// (`no_writes`). A file system that has no locks answers `no_locks`.
LockTry take_lock(const std::filesystem::path& file, LinuxSingleInstance::LockCall lock_call) {
  // O_NONBLOCK: a named pipe put there must not hold the start.
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0 && (errno == EROFS || errno == EACCES || errno == EPERM))
    fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  int error = fd < 0 ? errno : 0;
  struct stat info {};
  if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
    error = EINVAL;
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) {
    if (takes_no_writes(file.parent_path())) return {Lock::no_writes, -1, {}};
    return {Lock::failed, -1, what_stands_at(file, error)};
  }
  if (lock_call(fd, LOCK_EX | LOCK_NB) == 0) return {Lock::taken, fd, {}};
  error = errno;
  ::close(fd);
  if (error == EWOULDBLOCK) return {Lock::held_elsewhere, -1, {}};
  if (error == ENOLCK) return {Lock::no_locks, -1, {}};
  return {Lock::failed, -1, fmt::format("it cannot be locked ({})", error_text(error))};
}

InstanceCheck no_lock(const std::filesystem::path& file, const std::string& found,
                      std::string_view remedy = "remove what stands there") {
  return InstanceCheck{
      InstanceCheck::Outcome::no_lock,
      fmt::format("Halvorantis cannot take its lock {}: {}. It does not start; {} and start it "
                  "again",
                  file.native(), found, remedy),
      {}};
}

InstanceCheck another_copy() {
  return InstanceCheck{InstanceCheck::Outcome::another_copy, {}, {}};
}

}  // namespace

LinuxSingleInstance::LinuxSingleInstance(InstancePaths paths, LockCall lock_call)
    : paths_(std::move(paths)), lock_call_(lock_call) {}

LinuxSingleInstance::~LinuxSingleInstance() {
  if (fd_ >= 0) ::close(fd_);
  if (data_fd_ >= 0) ::close(data_fd_);
}

InstanceCheck LinuxSingleInstance::ensure_single_instance() {
  std::vector<std::string> lockless;
  const LockTry runtime = take_lock(paths_.lock_file, lock_call_);
  switch (runtime.lock) {
    case Lock::held_elsewhere:
      if (!ask_first_copy_to_show(paths_.socket)) tell_running_page(paths_.page_address);
      return another_copy();
    case Lock::no_writes:
      // The host's socket is made in that folder too: a copy could not be reached there.
      return no_lock(paths_.lock_file,
                     fmt::format("its folder {} takes no writes, and the host socket belongs there too",
                                 paths_.lock_file.parent_path().native()),
                     "let the user write in that folder, or set XDG_RUNTIME_DIR to a folder of the user's,");
    case Lock::failed:
      return no_lock(paths_.lock_file, runtime.found);
    case Lock::no_locks:
      lockless.push_back(paths_.lock_file.native());
      break;
    case Lock::taken:
      break;
  }

  LockTry data{Lock::taken, -1, {}};
  if (paths_.data_lock != paths_.lock_file) data = take_lock(paths_.data_lock, lock_call_);
  if (data.lock == Lock::held_elsewhere || data.lock == Lock::failed) {
    if (runtime.fd >= 0) ::close(runtime.fd);  // a copy that does not run holds nothing
    if (data.lock == Lock::failed) return no_lock(paths_.data_lock, data.found);
    // A copy with a runtime folder of its own; it put its socket in the data folder only if it had none.
    const std::filesystem::path data_folder = paths_.data_lock.parent_path();
    if (!ask_first_copy_to_show(data_folder / "halvorantis.sock")) {
      std::fprintf(stderr, "Halvorantis is already running with the data folder %s; this copy ends\n",
                   data_folder.c_str());
      std::fflush(stderr);
    }
    return another_copy();
  }
  if (data.lock == Lock::no_locks) lockless.push_back(paths_.data_lock.native());

  if (fd_ >= 0) ::close(fd_);
  if (data_fd_ >= 0) ::close(data_fd_);
  fd_ = runtime.fd;
  data_fd_ = data.fd;
  InstanceCheck check;
  if (!lockless.empty()) {
    check.warnings.push_back(
        fmt::format("The file system offers no locks for {} ({}): Halvorantis runs without, so another "
                    "copy started with the same folders is not stopped",
                    fmt::join(lockless, " and "), error_text(ENOLCK)));
  }
  return check;
}

}  // namespace hv::platform
