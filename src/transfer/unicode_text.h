#pragma once

// Text is UTF-8; a byte that does not start a valid sequence counts as U+FFFD.

#include <unicode/umachine.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace hv::transfer {

// Calls `f` with each character (code point) of `text` in order; an ill-formed sequence comes as U+FFFD.
template <class F>
void for_each_code_point(std::string_view text, F&& f) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    f(c < 0 ? UChar32{0xFFFD} : c);
  }
}

// Appends the UTF-8 form of the code point `c`.
void append_code_point(std::string& out, UChar32 c);

// The text with each character replaced by its simple upper-case mapping; invalid bytes become U+FFFD.
std::string to_upper_simple(std::string_view text);

}  // namespace hv::transfer
