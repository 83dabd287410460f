#pragma once

#include <unicode/utf8.h>

#include <string>
#include <string_view>

namespace hv::vietnamese::text {

inline std::u32string decode(std::string_view utf8) {
  std::u32string out;
  int32_t i = 0;
  const auto length = static_cast<int32_t>(utf8.size());
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(utf8.data(), i, length, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

inline std::string encode(std::u32string_view chars) {
  std::string out;
  for (char32_t c : chars) {
    char bytes[U8_MAX_LENGTH];
    int32_t n = 0;
    U8_APPEND_UNSAFE(bytes, n, c);
    out.append(bytes, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace hv::vietnamese::text
