#include "platform/linux/linux_single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace hv::platform {
namespace {

// Asks the running copy to show its main window. Every failure is silent: the caller ends anyway.
void ask_first_copy_to_show(const std::filesystem::path& socket_path) {
  const std::string& path = socket_path.native();
  sockaddr_un address{};
  if (path.size() >= sizeof(address.sun_path)) return;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  timeval limit{2, 0};  // a first copy that is stuck does not hold the second one
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
    constexpr std::string_view kLine = "{\"host\":\"show-main\"}\n";
    (void)::send(fd, kLine.data(), kLine.size(), MSG_NOSIGNAL);
  }
  ::close(fd);
}

}  // namespace

InstancePaths instance_paths(const std::optional<std::filesystem::path>& runtime_dir,
                             const std::filesystem::path& data_dir) {
  const std::filesystem::path& folder = runtime_dir && runtime_dir->is_absolute() ? *runtime_dir : data_dir;
  return InstancePaths{folder / "halvorantis.lock", folder / "halvorantis.sock"};
}

LinuxSingleInstance::LinuxSingleInstance(InstancePaths paths) : paths_(std::move(paths)) {}

LinuxSingleInstance::~LinuxSingleInstance() {
  if (fd_ >= 0) ::close(fd_);
}

bool LinuxSingleInstance::ensure_single_instance() {
  int fd = ::open(paths_.lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    return true;
  }
  const bool held_elsewhere = errno == EWOULDBLOCK;
  ::close(fd);
  if (held_elsewhere) ask_first_copy_to_show(paths_.socket);
  return false;
}

}  // namespace hv::platform
