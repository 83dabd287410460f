/*
 * Converts test words between UTF-8 and UTF-32, so they can be built as code points and printed as
 * text.
 */
#pragma once

#include <string>
#include <string_view>

#include "base/utf8.h"

namespace hv::vietnamese::text {

inline std::u32string decode(std::string_view utf8) {
  return base::decode_utf8(utf8);
}

inline std::string encode(std::u32string_view chars) {
  std::string out;
  for (char32_t c : chars) base::append_utf8(out, c);
  return out;
}

}  // namespace hv::vietnamese::text
