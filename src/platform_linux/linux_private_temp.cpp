/*
 * Makes private temporary folders with mkdtemp and writes new files only where no file or link
 * already stands. Removing a folder deletes everything under it and ignores any failure.
 */
#include "platform_linux/linux_private_temp.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace hv::platform {

std::expected<std::filesystem::path, std::string> LinuxPrivateTemp::make_folder(
    std::string_view prefix) const {
  std::error_code error;
  std::filesystem::path base = std::filesystem::temp_directory_path(error);
  // If no temp location can be found, /tmp is used instead of failing.
  if (error) base = "/tmp";
  // mkdtemp fills the six trailing Xs in place: prefix "hv-" gives /tmp/hv-XXXXXX, which becomes a
  // unique name.
  std::string pattern = (base / std::string(prefix)).string() + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(std::string(std::strerror(errno)));
  return std::filesystem::path(pattern);
}

std::expected<void, std::string> LinuxPrivateTemp::write_new_file(const std::filesystem::path& path,
                                                                  std::span<const std::uint8_t> bytes) const {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // An interrupted write retries; a short write advances done and loops for the rest.
      if (errno == EINTR) continue;
      // Takes the message before close, which may overwrite errno.
      std::string message = std::strerror(errno);
      ::close(fd);
      return std::unexpected(std::move(message));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return std::unexpected(std::string(std::strerror(errno)));
  return {};
}

void LinuxPrivateTemp::remove_folder(const std::filesystem::path& folder) const {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace hv::platform
