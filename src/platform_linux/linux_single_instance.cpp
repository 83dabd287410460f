#include "platform_linux/linux_single_instance.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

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
enum class Lock { taken, held_elsewhere, failed, no_writes };

// Takes the exclusive lock on `file`, creating it owner-only; `fd` is the descriptor that holds it. A file
// that exists in a folder that takes no writes is opened for reading, which locks all the same; where there
// is no such file and none can be made (the folder is read-only, not this user's to write, or missing), no
// copy can save anything there either (`no_writes`).
Lock take_lock(const std::filesystem::path& file, int& fd) {
  fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 && (errno == EROFS || errno == EACCES || errno == EPERM))
    fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    const int error = errno;
    const bool no_writes =
        error == EROFS || error == EACCES || error == EPERM || error == ENOENT || error == ENOTDIR;
    return no_writes ? Lock::no_writes : Lock::failed;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Lock::taken;
  const bool held_elsewhere = errno == EWOULDBLOCK;
  ::close(fd);
  fd = -1;
  return held_elsewhere ? Lock::held_elsewhere : Lock::failed;
}

}  // namespace

LinuxSingleInstance::LinuxSingleInstance(InstancePaths paths) : paths_(std::move(paths)) {}

LinuxSingleInstance::~LinuxSingleInstance() {
  if (fd_ >= 0) ::close(fd_);
  if (data_fd_ >= 0) ::close(data_fd_);
}

bool LinuxSingleInstance::ensure_single_instance() {
  int runtime_fd = -1;
  const Lock runtime = take_lock(paths_.lock_file, runtime_fd);
  if (runtime == Lock::held_elsewhere && !ask_first_copy_to_show(paths_.socket))
    tell_running_page(paths_.page_address);
  if (runtime != Lock::taken) return false;
  const auto keep = [this, runtime_fd](int data_fd) {
    if (fd_ >= 0) ::close(fd_);
    if (data_fd_ >= 0) ::close(data_fd_);
    fd_ = runtime_fd;
    data_fd_ = data_fd;
    return true;
  };
  if (paths_.data_lock == paths_.lock_file) return keep(-1);

  int data_fd = -1;
  const Lock data = take_lock(paths_.data_lock, data_fd);
  if (data == Lock::taken || data == Lock::no_writes) return keep(data_fd);
  ::close(runtime_fd);  // a copy that does not run holds nothing
  if (data == Lock::held_elsewhere) {
    // A copy with a runtime folder of its own; it put its socket in the data folder only if it had none.
    const std::filesystem::path data_folder = paths_.data_lock.parent_path();
    if (!ask_first_copy_to_show(data_folder / "halvorantis.sock")) {
      std::fprintf(stderr, "Halvorantis is already running with the data folder %s; this copy ends\n",
                   data_folder.c_str());
      std::fflush(stderr);
    }
  }
  return false;
}

}  // namespace hv::platform
