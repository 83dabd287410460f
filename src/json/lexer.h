#pragma once

// Internal to hv_json: the byte-level tokenizer shared by parse() and TextSource.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "json/error.h"
#include "json/value.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define HV_JSON_SSE2 1
#endif

namespace hv::json::detail {

// First byte in [p, end) that a string scan must look at: '"', '\\', a control byte or a non-ASCII byte.
// Plain ASCII text is skipped sixteen bytes at a time.
inline const char* scan_plain(const char* p, const char* end) {
#ifdef HV_JSON_SSE2
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed compare: bytes below 0x20 and bytes of 0x80 and above are both "less than 0x20".
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                               _mm_cmplt_epi8(v, space));
    int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return p;
    ++p;
  }
  return p;
}

// Length of the well-formed UTF-8 sequence at p (lead byte >= 0x80), or 0 when it is ill-formed.
inline std::size_t utf8_length(const unsigned char* p, const unsigned char* end) {
  const base::Utf8Sequence s = base::utf8_sequence_at(p, end);
  return s.well_formed ? s.length : 0;
}

class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  static constexpr int kEnd = -1;

  // Skips space, tab, LF and CR; returns the next byte (not consumed) or kEnd.
  int skip_ws() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++pos_;
      } else {
        return static_cast<unsigned char>(c);
      }
    }
    return kEnd;
  }
  int current() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : kEnd; }
  void advance() { ++pos_; }
  bool at_end() const { return pos_ >= text_.size(); }
  std::size_t offset() const { return pos_; }
  // Moves forward to `offset` over bytes already known to be well-formed.
  void jump_to(std::size_t offset) { pos_ = offset; }
  std::string_view text() const { return text_; }

  // Where reading stopped: after the bytes consumed so far.
  Position position() const {
    count_lines();
    return {line_, static_cast<std::uint32_t>(pos_ - line_start_)};
  }
  // For a syntax error at the current byte: that byte counts as consumed.
  Position syntax_position() const {
    count_lines();
    std::size_t p = pos_ < text_.size() ? pos_ + 1 : pos_;
    return {line_, static_cast<std::uint32_t>(p - line_start_)};
  }

  // The current byte is '"'. Decodes the string into `out` (cleared first).
  bool read_string(std::string& out);
  // Same, but the result may point into the text when the string has no escapes (else into `scratch`).
  bool read_string_view(std::string& scratch, std::string_view& out);
  bool skip_string();
  // The current byte starts a number ('-' or a digit).
  bool read_number(std::string_view& literal, bool& integer);
  // The current byte is 't', 'f' or 'n'.
  bool read_literal(Kind& kind, bool& value);

  // Syntax error with the current byte counted.
  bool fail(std::string_view message);
  bool failed() const { return failed_; }
  const Error& error() const { return error_; }

 private:
  template <bool kCollect>
  bool string_body(std::string* out, std::string_view* view);
  bool escape(std::string* out);
  bool hex4(std::uint32_t& v);

  std::string_view text_;
  std::size_t pos_ = 0;
  // Lines are counted only when a position is asked for: a line break can stand only in white space, so
  // every one before the reading position counts.
  void count_lines() const;
  mutable std::size_t counted_ = 0;  // line breaks before this offset are counted
  mutable std::size_t line_start_ = 0;
  mutable std::uint32_t line_ = 1;
  bool failed_ = false;
  Error error_;
};

// Kind of the value starting with byte c, or false for a byte that starts no value.
bool kind_of(int c, Kind& kind);

// Parses one value at the lexer's position; `depth` is the number of containers already open around it.
bool parse_value(Lexer& lex, Value& out, int depth, Duplicates duplicates);
// Skips one well-formed value (same nesting limit).
bool skip_value(Lexer& lex, int depth);
// Whether the quick first pass and the careful one accept `text` as one whole value; parse() relies on their
// agreeing (exposed for tests and fuzzing).
bool quick_check_accepts(std::string_view text);
bool careful_check_accepts(std::string_view text);
// "recursion limit exceeded" unless one more container may open at `depth`.
bool check_depth(Lexer& lex, int depth);

}  // namespace hv::json::detail
