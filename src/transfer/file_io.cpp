/*
 * Opens files for transfers through the platform's wide or narrow path API, always unbuffered and
 * owned by a FilePtr that closes them. A source is opened read-only, with a sequential read hint
 * on Linux. A partial file is truncated when writing starts at 0, or else reopened for update and
 * moved to the resume offset through seek_to. Every failure comes back as the system's text for
 * errno.
 */
#include "transfer/file_io.h"

#include <cerrno>
#ifdef __linux__
#include <fcntl.h>
#endif
#include <string>
#include <system_error>

namespace hv::transfer {
namespace {

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
#ifdef _WIN32
  // Mode strings are plain ASCII, so widening them byte by byte gives the same mode for _wfopen.
  const std::wstring wide(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(path.c_str(), wide.c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

std::expected<FilePtr, std::string> unbuffered(std::FILE* file) {
  // This is checked first, so errno still holds the open's failure.
  if (file == nullptr) return std::unexpected(os_error_text(errno));
  FilePtr owned(file);
  // setvbuf has to come before any read or write on the stream, and ownership is taken first so
  // the file is closed on every later return.
  std::setvbuf(file, nullptr, _IONBF, 0);
  return owned;
}

}  // namespace

void FileCloser::operator()(std::FILE* file) const {
  std::fclose(file);
}

std::string os_error_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

std::expected<FilePtr, std::string> open_source_file(const std::filesystem::path& path) {
  auto file = unbuffered(open_file(path, "rb"));
#ifdef __linux__
  // Read front to back: a larger read-ahead window keeps a cold file streaming.
  if (file) (void)::posix_fadvise(::fileno(file->get()), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  return file;
}

std::expected<FilePtr, std::string> open_partial(const std::filesystem::path& path, std::uint64_t offset) {
  if (offset == 0) return unbuffered(open_file(path, "wb"));
  auto file = unbuffered(open_file(path, "r+b"));
  if (!file) return file;
  if (auto moved = seek_to(file->get(), offset); !moved) return std::unexpected(std::move(moved.error()));
  return file;
}

std::expected<void, std::string> seek_to(std::FILE* file, std::uint64_t offset) {
#ifdef _WIN32
  const int failed = _fseeki64(file, static_cast<__int64>(offset), SEEK_SET);
#else
  const int failed = fseeko(file, static_cast<off_t>(offset), SEEK_SET);
#endif
  if (failed != 0) return std::unexpected(os_error_text(errno));
  return {};
}

}  // namespace hv::transfer
