#include "base/close_on_exec.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hv::base {

int new_socket_descriptor(int family, int type, int protocol) {
  const int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
  return fd >= 0 ? fd : -errno;
}

void close_descriptor(int fd) {
  ::close(fd);
}

namespace close_on_exec_detail {

int accept_descriptor(int fd) {
  for (;;) {
    const int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0) return connection;
    const int error = errno;
    // Asio passes these over too: the connection was gone before it was taken, or a signal came.
    if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
    return error == EWOULDBLOCK ? -EAGAIN : -error;
  }
}

}  // namespace close_on_exec_detail

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
  // glibc's "e": the descriptor is opened with O_CLOEXEC.
  const std::string with_flag = std::string(mode) + "e";
  return std::fopen(path.c_str(), with_flag.c_str());
}

namespace {

class FileKindCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "file kind"; }
  std::string message(int) const override { return "not a regular file"; }
};

std::error_code errno_code(int error) {
  return {error, std::generic_category()};
}

}  // namespace

std::error_code not_a_regular_file() {
  static const FileKindCategory category;
  return {1, category};
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path, std::size_t limit) {
  // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer; the check below then refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_code(errno));
  struct stat info {};
  std::error_code error;
  if (::fstat(fd, &info) != 0) {
    error = errno_code(errno);
  } else if (S_ISDIR(info.st_mode)) {
    error = std::make_error_code(std::errc::is_a_directory);
  } else if (!S_ISREG(info.st_mode)) {
    error = not_a_regular_file();
  }
  std::string bytes;
  char chunk[16384];
  while (!error) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno != EINTR) error = errno_code(errno);
      continue;
    }
    if (n == 0) break;
    if (static_cast<std::size_t>(n) > limit - bytes.size()) {
      error = std::make_error_code(std::errc::file_too_large);
      break;
    }
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (error) return std::unexpected(error);
  return bytes;
}

}  // namespace hv::base
