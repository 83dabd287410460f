/*
 * Text helpers that step through UTF-8 with utf8_char_at, so an ill-formed sequence counts as one
 * U+FFFD character with the length utf8_sequence_at gives, and no sequence is split. Trimming and
 * tokenising test the Unicode White_Space property through ICU, and lower-casing goes wholly
 * through ICU's root locale.
 */
#include "base/unicode.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdint>

#include "base/utf8.h"

namespace hv::base {

namespace {

bool is_white_space(const Utf8Char& c) {
  // An ill-formed sequence decodes to U+FFFD, which is not White_Space, so it always stays in the
  // text.
  return c.well_formed && u_isUWhiteSpace(static_cast<UChar32>(c.code_point));
}

// The start of the character that ends at `end`, a character boundary after the first. A character takes
// at most four bytes, and only a lead byte whose sequence reaches `end` begins one longer than a byte.
std::size_t character_start_before(std::string_view text, std::size_t end) {
  // Tries each start up to four bytes back; e.g. in "a\xC3\xA9" with end 3, q=0 reaches 1 and q=1
  // reaches 1+2=3, so 1 is returned.
  for (std::size_t q = end >= 4 ? end - 4 : 0; q + 1 < end; ++q) {
    if (q + utf8_char_at(text, q).length == end) return q;
  }
  // When no sequence ends exactly at `end`, the last byte is taken as a character of its own.
  return end - 1;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Utf8Char c = utf8_char_at(text, begin);
    if (!is_white_space(c)) break;
    begin += c.length;
  }
  std::size_t end = text.size();
  // Stops at `begin`, so text that is all White_Space gives an empty view rather than crossing the
  // front scan.
  while (end > begin) {
    const std::size_t start = character_start_before(text, end);
    if (!is_white_space(utf8_char_at(text, start))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::pair<std::string_view, std::string_view> first_two_tokens(std::string_view text) {
  std::string_view tokens[2];
  std::size_t found = 0;
  // Ends once two tokens are found, so the rest of the text is never read.
  for (std::size_t at = 0; at < text.size() && found < 2;) {
    Utf8Char c = utf8_char_at(text, at);
    if (is_white_space(c)) {
      at += c.length;
      continue;
    }
    const std::size_t start = at;
    // At the end of the text `c` keeps the last, non-white character, so the size bound ends the
    // loop.
    while (at < text.size() && !is_white_space(c)) {
      at += c.length;
      if (at < text.size()) c = utf8_char_at(text, at);
    }
    tokens[found++] = text.substr(start, at - start);
  }
  return {tokens[0], tokens[1]};
}

std::string_view truncate_chars(std::string_view text, std::size_t max_chars) {
  std::size_t offset = 0;
  for (std::size_t count = 0; count < max_chars && offset < text.size(); ++count) {
    offset += utf8_char_at(text, offset).length;
  }
  return text.substr(0, offset);
}

std::string to_lower_full(std::string_view text) {
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  // The root locale makes the result the same whatever the process locale is.
  unicode.toLower(icu::Locale::getRoot());
  std::string lowered;
  unicode.toUTF8String(lowered);
  return lowered;
}

}  // namespace hv::base
