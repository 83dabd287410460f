#include "base/utf8.h"

#include <cstddef>
#include <cstdint>

namespace hv::base {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Sequence {
  std::size_t length;  // bytes taken from the input
  bool well_formed;
};

// The sequence at the start of `bytes` (not empty): a well-formed one, or the maximal ill-formed prefix
// to replace (at least one byte). The range of the second byte rules out overlong forms, surrogates and
// values beyond U+10FFFF.
Sequence next_sequence(std::string_view bytes) {
  const auto lead = static_cast<std::uint8_t>(bytes[0]);
  if (lead < 0x80) return {1, true};
  std::size_t need = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {1, false};
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (i >= bytes.size()) return {i, false};
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return {i, false};
  }
  return {need, true};
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const Sequence s = next_sequence(bytes);
    if (!s.well_formed) return false;
    bytes.remove_prefix(s.length);
  }
  return true;
}

std::size_t well_formed_prefix_length(std::string_view bytes) {
  if (bytes.empty()) return 0;
  const Sequence s = next_sequence(bytes);
  return s.well_formed ? s.length : 0;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Sequence s = next_sequence(bytes);
    if (s.well_formed) {
      out.append(bytes.substr(0, s.length));
    } else {
      out += kReplacement;
    }
    bytes.remove_prefix(s.length);
  }
  return out;
}

}  // namespace hv::base
