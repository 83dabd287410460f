#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hv::base {

// One UTF-8 sequence at the start of some bytes.
struct Utf8Sequence {
  std::size_t length;  // bytes it takes, at least one
  bool well_formed;
};

// The sequence that starts at p (p < end): a well-formed one, or else its maximal ill-formed subpart, the
// bytes that could still have begun a well-formed sequence (at least one). The range of the second byte rules
// out overlong forms, surrogates and values beyond U+10FFFF. Inline: the JSON reader and writer call it for
// every character beyond ASCII.
inline Utf8Sequence utf8_sequence_at(const unsigned char* p, const unsigned char* end) {
  const unsigned char lead = p[0];
  if (lead < 0x80) return {1, true};
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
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
    if (p + i >= end || p[i] < lo || p[i] > hi) return {i, false};
    lo = 0x80;
    hi = 0xBF;
  }
  return {need, true};
}

// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values beyond U+10FFFF), by the rule
// above. Where the processor has AVX2 it judges thirty-two bytes at a time with no branch per sequence, fast
// enough to check every long text the JSON writer writes; its tests hold it to the rule.
bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8 text, each maximal ill-formed subsequence replaced by one U+FFFD: a sequence cut short
// by the end or by a byte that cannot continue it becomes one replacement, a byte that can begin no
// sequence becomes one of its own.
std::string to_utf8_lossy(std::string_view bytes);

// Length of the well-formed UTF-8 sequence (one character) that `bytes` starts with; 0 when `bytes` is
// empty or starts with an ill-formed sequence.
std::size_t well_formed_prefix_length(std::string_view bytes);

}  // namespace hv::base
