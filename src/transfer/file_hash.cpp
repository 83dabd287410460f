#include "transfer/file_hash.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <system_error>
#include <vector>

#include "base/sha256.h"

namespace hv::transfer {
namespace {

constexpr std::size_t kHashPiece = 262'144;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string errno_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

std::FILE* open_for_reading(const std::filesystem::path& path) {
#ifdef _WIN32
  return _wfopen(path.c_str(), L"rb");
#else
  return std::fopen(path.c_str(), "rb");
#endif
}

}  // namespace

std::expected<std::string, std::string> sha256_file_hex(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, FileCloser> file(open_for_reading(path));
  if (!file) return std::unexpected(errno_text(errno));
  base::Sha256 digest;
  std::vector<std::uint8_t> piece(kHashPiece);
  for (;;) {
    const std::size_t n = std::fread(piece.data(), 1, piece.size(), file.get());
    digest.update(std::span<const std::uint8_t>(piece.data(), n));
    if (n < piece.size()) {
      if (std::ferror(file.get())) return std::unexpected(errno_text(errno));
      break;
    }
  }
  return digest.finish_hex();
}

}  // namespace hv::transfer
