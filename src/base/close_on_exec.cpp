#include "base/close_on_exec.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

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

std::error_code errno_code(int error) {
  return {error, std::generic_category()};
}

}  // namespace

std::expected<platform::FilePtr, std::error_code> open_regular_file(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::unexpected(errno_code(errno));
  if (!S_ISREG(status.st_mode)) return std::unexpected(platform::not_regular_file_error());
  // Not waiting: something other than the file just looked at may have taken its name.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(errno_code(errno));
  auto refuse = [fd](std::error_code error) -> std::expected<platform::FilePtr, std::error_code> {
    ::close(fd);
    return std::unexpected(error);
  };
  if (::fstat(fd, &status) != 0) return refuse(errno_code(errno));
  if (!S_ISREG(status.st_mode)) return refuse(platform::not_regular_file_error());
  // A regular file's reads never wait anyway; the descriptor is left as a plain open makes it. Of the flags
  // it was opened with, O_NONBLOCK is the only one F_SETFL changes, so one call clears it.
  if (::fcntl(fd, F_SETFL, 0) != 0) return refuse(errno_code(errno));
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) return refuse(errno_code(errno));
  return platform::FilePtr(file);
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
    error = platform::not_regular_file_error();
  } else if (static_cast<std::uintmax_t>(info.st_size) > limit) {
    // Refused before a byte is read; the loop below still counts, for a file that grows meanwhile and for
    // files of /proc, which tell no size.
    error = std::make_error_code(std::errc::file_too_large);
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
