/*
 * Converts between UTF-8 text and paths by reinterpreting the same bytes as char8_t, so no local
 * code page takes part in either direction. It also answers lexically, without touching the disk,
 * whether one path lies below another.
 */
#include "base/path_text.h"

#include "base/utf8.h"

namespace hv::base {

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(
      std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return to_utf8_lossy(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

bool is_inside_folder(const std::filesystem::path& folder, const std::filesystem::path& candidate) {
  const std::filesystem::path base = folder.lexically_normal();
  // Both sides are normalised first. Folder "/a/b" with candidate "/a/b/c/../d" gives "d" and
  // counts as inside, while "/a/x" gives "../x" and does not.
  const std::filesystem::path inside = candidate.lexically_normal().lexically_relative(base);
  if (inside.empty() || inside.is_absolute() || inside.has_root_name()) return false;
  for (const auto& part : inside) {
    // The candidate equal to the folder gives ".", so the folder itself is not inside it.
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

}  // namespace hv::base
