/*
 * Keeps one running copy per user with an exclusive flock on an owner-only lock file. A copy that
 * finds the lock held connects to the socket beside it and sends one JSON line asking the holder
 * to show its main window. choose_instance_place picks the folder for both files: the runtime
 * folder when it is set, absolute and usable, else the data folder. The text it returns alongside
 * says why the fallback was taken. The lock's descriptor stays open in `fd_` until destruction,
 * which is what keeps the lock held.
 */
#include "platform/linux/linux_single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace hv::platform {
namespace {

// Asks the running copy to show its main window. Every failure is silent: the caller ends anyway.
void ask_first_copy_to_show(const std::filesystem::path& socket_path) {
  const std::string& path = socket_path.native();
  sockaddr_un address{};
  // sun_path must hold the path plus its terminating NUL, so a path exactly as long as sun_path is
  // refused. The memcpy below copies size + 1 bytes to include that NUL.
  if (path.size() >= sizeof(address.sun_path)) return;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  timeval limit{2, 0};  // a first copy that is stuck does not hold the second one
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  // MSG_NOSIGNAL makes a peer that has closed produce an error rather than SIGPIPE.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
    constexpr std::string_view kLine = "{\"host\":\"show-main\"}\n";
    (void)::send(fd, kLine.data(), kLine.size(), MSG_NOSIGNAL);
  }
  ::close(fd);
}

}  // namespace

InstancePaths instance_paths(const std::optional<std::filesystem::path>& runtime_dir,
                             const std::filesystem::path& data_dir) {
  // A relative runtime folder counts as unset. For example, "run/user/1000" falls back to
  // `data_dir`.
  const std::filesystem::path& folder = runtime_dir && runtime_dir->is_absolute() ? *runtime_dir : data_dir;
  return InstancePaths{folder / "halvorantis.lock", folder / "halvorantis.sock"};
}

namespace {

// Why `folder` cannot hold the lock and the socket, or nothing when it can.
std::optional<std::string> unusable_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    return std::filesystem::exists(folder, ec) ? "is not a folder" : "does not exist";
  }
  // This is the same bound ask_first_copy_to_show enforces, so a chosen folder always yields a
  // socket path that fits.
  if ((folder / "halvorantis.sock").native().size() >= sizeof(sockaddr_un::sun_path)) {
    return "is too long a path for a Unix socket";
  }
  return std::nullopt;
}

}  // namespace

std::expected<InstancePlace, std::string> choose_instance_place(
    const std::optional<std::filesystem::path>& runtime_dir, const std::filesystem::path& data_dir,
    const std::function<bool(const std::filesystem::path&)>& create_data_dir) {
  // `why` keeps the last reason the runtime folder was passed over. It stays "not set" only when
  // `runtime_dir` is empty.
  std::string why = "XDG_RUNTIME_DIR is not set";
  if (runtime_dir && runtime_dir->is_absolute()) {
    auto unusable = unusable_folder(*runtime_dir);
    if (!unusable) return InstancePlace{instance_paths(runtime_dir, data_dir), std::nullopt};
    why = fmt::format("the runtime folder {} {}", runtime_dir->native(), *unusable);
  } else if (runtime_dir) {
    why = "XDG_RUNTIME_DIR is not an absolute path";
  }
  (void)create_data_dir(data_dir);
  if (auto unusable = unusable_folder(data_dir)) {
    return std::unexpected(
        fmt::format("no folder for the instance lock and the host socket: {}, and the data "
                    "folder {} {}",
                    why, data_dir.native(), *unusable));
  }
  // Passing nullopt forces `data_dir` even when `runtime_dir` was set but unusable.
  InstancePaths paths = instance_paths(std::nullopt, data_dir);
  std::string fallback =
      fmt::format("{}: the instance lock and the host socket are in {}", why, data_dir.native());
  return InstancePlace{std::move(paths), std::move(fallback)};
}

LinuxSingleInstance::LinuxSingleInstance(InstancePaths paths) : paths_(std::move(paths)) {}

LinuxSingleInstance::~LinuxSingleInstance() {
  if (fd_ >= 0) ::close(fd_);
}

bool LinuxSingleInstance::ensure_single_instance() {
  // O_NOFOLLOW refuses a symbolic link at the lock path, and 0600 makes a newly created file
  // owner-only.
  int fd = ::open(paths_.lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting for it.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    return true;
  }
  // errno is read before close can change it. Any other flock failure answers false without
  // contacting the socket.
  const bool held_elsewhere = errno == EWOULDBLOCK;
  ::close(fd);
  if (held_elsewhere) ask_first_copy_to_show(paths_.socket);
  return false;
}

}  // namespace hv::platform
