#include "transfer/file_hash.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <system_error>
#include <vector>

#include "base/sha256.h"
#include "platform/files.h"

namespace hv::transfer {
namespace {

constexpr std::size_t kHashPiece = 262'144;

}  // namespace

std::expected<std::string, std::string> sha256_file_hex(const platform::Files& files,
                                                        const std::filesystem::path& path) {
  auto file = files.open_source_file(path);
  if (!file) return std::unexpected(file.error().message());
  return sha256_file_hex(file->get());
}

std::expected<std::string, std::string> sha256_file_hex(std::FILE* file) {
  base::Sha256 digest;
  std::vector<std::uint8_t> piece(kHashPiece);
  for (;;) {
    const std::size_t n = std::fread(piece.data(), 1, piece.size(), file);
    digest.update(std::span<const std::uint8_t>(piece.data(), n));
    if (n < piece.size()) {
      if (std::ferror(file)) return std::unexpected(platform::os_error_text(errno));
      break;
    }
  }
  return digest.finish_hex();
}

std::expected<platform::FileStamp, std::error_code> file_stamp(const platform::Files& files,
                                                               const std::filesystem::path& path) {
  auto file = files.open_source_file(path);
  if (!file) return std::unexpected(file.error());
  return files.stamp(file->get());
}

}  // namespace hv::transfer
