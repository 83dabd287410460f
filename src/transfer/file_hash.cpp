#include "transfer/file_hash.h"

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <span>
#include <system_error>
#include <vector>

#include "base/sha256.h"

namespace hv::transfer {
namespace {

constexpr std::size_t kHashPiece = 262'144;

std::string errno_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

}  // namespace

std::expected<std::string, std::string> sha256_file_hex(const std::filesystem::path& path) {
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::unexpected(errno_text(errno));
  base::Sha256 digest;
  std::vector<char> piece(kHashPiece);
  for (;;) {
    file.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const auto n = static_cast<std::size_t>(file.gcount());
    digest.update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(piece.data()), n));
    if (n < piece.size()) {
      if (file.bad()) return std::unexpected(errno_text(errno));
      break;
    }
  }
  return digest.finish_hex();
}

}  // namespace hv::transfer
