/*
 * Upper-cases UTF-8 text code point by code point with ICU's one-to-one simple mapping, and
 * re-encodes each result as UTF-8.
 */
#include "transfer/unicode_text.h"

#include <unicode/uchar.h>

namespace hv::transfer {

std::string to_upper_simple(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_code_point(text, [&](char32_t c) {
    base::append_utf8(out, static_cast<char32_t>(u_toupper(static_cast<UChar32>(c))));
  });
  return out;
}

}  // namespace hv::transfer
