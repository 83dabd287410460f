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

std::expected<platform::FilePtr, std::error_code> open_regular_file(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0)
    return std::unexpected(std::error_code(errno, std::generic_category()));
  if (!S_ISREG(status.st_mode)) return std::unexpected(platform::not_regular_file_error());
  // Not waiting: something other than the file just looked at may have taken its name.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  auto refuse = [fd](std::error_code error) -> std::expected<platform::FilePtr, std::error_code> {
    ::close(fd);
    return std::unexpected(error);
  };
  if (::fstat(fd, &status) != 0) return refuse(std::error_code(errno, std::generic_category()));
  if (!S_ISREG(status.st_mode)) return refuse(platform::not_regular_file_error());
  // A regular file's reads never wait anyway; the descriptor is left as a plain open makes it. Of the flags
  // it was opened with, O_NONBLOCK is the only one F_SETFL changes, so one call clears it.
  if (::fcntl(fd, F_SETFL, 0) != 0) return refuse(std::error_code(errno, std::generic_category()));
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) return refuse(std::error_code(errno, std::generic_category()));
  return platform::FilePtr(file);
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path, std::size_t limit) {
  std::FILE* file = open_file(path, "rb");
  if (file == nullptr) return std::unexpected(std::error_code(errno, std::generic_category()));
  std::string bytes;
  char chunk[16384];
  std::error_code error;
  for (;;) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, file);
    if (n > limit - bytes.size()) {
      error = std::make_error_code(std::errc::file_too_large);
      break;
    }
    bytes.append(chunk, n);
    if (n < sizeof chunk) {
      if (std::ferror(file)) error = std::error_code(errno, std::generic_category());
      break;
    }
  }
  std::fclose(file);
  if (error) return std::unexpected(error);
  return bytes;
}

}  // namespace hv::base
