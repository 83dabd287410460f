#include "transfer/unicode_text.h"

#include <unicode/uchar.h>

namespace hv::transfer {

void append_code_point(std::string& out, UChar32 c) {
  char bytes[U8_MAX_LENGTH];
  std::int32_t n = 0;
  U8_APPEND_UNSAFE(bytes, n, c);
  out.append(bytes, static_cast<std::size_t>(n));
}

std::string to_upper_simple(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_code_point(text, [&](UChar32 c) { append_code_point(out, u_toupper(c)); });
  return out;
}

}  // namespace hv::transfer
