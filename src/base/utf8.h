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

// One character read from UTF-8 text: its code point (U+FFFD for an ill-formed sequence) and the bytes it
// takes, as utf8_sequence_at counts them.
struct Utf8Char {
  char32_t code_point;
  std::size_t length;  // at least one
  bool well_formed;
};

// The character that starts at byte `i` of `text` (i < text.size()).
inline Utf8Char utf8_char_at(std::string_view text, std::size_t i) {
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* p = begin + i;
  const Utf8Sequence s = utf8_sequence_at(p, begin + text.size());
  if (!s.well_formed) return {U'\uFFFD', s.length, false};
  if (s.length == 1) return {p[0], 1, true};
  // The lead byte keeps 5, 4 or 3 bits for sequences of 2, 3 or 4 bytes; each later byte 6.
  char32_t c = p[0] & (0x7Fu >> s.length);
  for (std::size_t k = 1; k < s.length; ++k) c = (c << 6) | (p[k] & 0x3Fu);
  return {c, s.length, true};
}

// Writes the UTF-8 form of `c` at `out`, which has room for four bytes, and returns the end of what it
// wrote. A value no character has (a surrogate, or beyond U+10FFFF) is written as U+FFFD, so the bytes are
// always well-formed.
inline char* put_utf8(char* out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// The character a UTF-16 surrogate pair stands for: `high` in D800..DBFF, then `low` in DC00..DFFF.
constexpr char32_t code_point_of_surrogates(char32_t high, char32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// Appends the UTF-8 form of `c`, as put_utf8 writes it.
inline void append_utf8(std::string& out, char32_t c) {
  char bytes[4];
  out.append(bytes, static_cast<std::size_t>(put_utf8(bytes, c) - bytes));
}

// The code points of `text`, each ill-formed sequence as one U+FFFD.
std::u32string decode_utf8(std::string_view text);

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
