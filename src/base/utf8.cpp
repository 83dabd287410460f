#include "base/utf8.h"

namespace hv::base {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The sequence at the start of `bytes` (not empty).
Utf8Sequence next_sequence(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  return utf8_sequence_at(p, p + bytes.size());
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const Utf8Sequence s = next_sequence(bytes);
    if (!s.well_formed) return false;
    bytes.remove_prefix(s.length);
  }
  return true;
}

std::size_t well_formed_prefix_length(std::string_view bytes) {
  if (bytes.empty()) return 0;
  const Utf8Sequence s = next_sequence(bytes);
  return s.well_formed ? s.length : 0;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Utf8Sequence s = next_sequence(bytes);
    if (s.well_formed) {
      out.append(bytes.substr(0, s.length));
    } else {
      out += kReplacement;
    }
    bytes.remove_prefix(s.length);
  }
  return out;
}

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = utf8_char_at(text, i);
    out += c.code_point;
    i += c.length;
  }
  return out;
}

}  // namespace hv::base
