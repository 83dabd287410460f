/*
 * Cuts file names to kMaxNameBytes without splitting a UTF-8 character, keeping a collision suffix
 * and a short extension whole.
 */
#include "transfer/name_length.h"

#include <algorithm>

#include "base/utf8.h"

namespace hv::transfer {

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t end = 0;
  // Whole sequences while they fit: the one that would cross max_bytes goes as a whole.
  while (true) {
    // For example, "aé" with max_bytes 2 keeps "a" (1 byte), then stops because the 2-byte "é"
    // would end at byte 3.
    const std::size_t length = base::utf8_sequence_at(p + end, p + text.size()).length;
    if (end + length > max_bytes) break;
    end += length;
  }
  return text.substr(0, end);
}

std::string fit_name(std::string_view stem, std::string_view suffix, std::string_view extension) {
  std::string name;
  if (stem.size() + suffix.size() + extension.size() <= kMaxNameBytes) {
    name.append(stem).append(suffix).append(extension);
    return name;
  }
  std::string head(stem);
  if (extension.size() > kMaxKeptExtensionBytes) {
    head.append(extension);
    extension = {};
  }
  // For example, a 250-byte stem with " (1)" and ".txt" makes 258 bytes. The room is then 255 − 8
  // = 247, so the stem is cut to at most 247 bytes.
  const std::size_t room = kMaxNameBytes - std::min(kMaxNameBytes, suffix.size() + extension.size());
  name.append(utf8_prefix(head, room)).append(suffix).append(extension);
  return name;
}

std::string fit_name(std::string_view name) {
  if (name.size() <= kMaxNameBytes) return std::string(name);
  const std::size_t dot = name.rfind('.');
  // A name without a dot, or a dotfile such as ".bashrc", is cut whole as a stem.
  if (dot == std::string_view::npos || dot == 0) return fit_name(name, {}, {});
  return fit_name(name.substr(0, dot), {}, name.substr(dot));
}

}  // namespace hv::transfer
