#pragma once

// Text is UTF-8; an ill-formed sequence counts as one U+FFFD.

#include <string>
#include <string_view>

#include "base/utf8.h"

namespace hv::transfer {

// Calls `f` with each character (code point) of `text` in order; an ill-formed sequence comes as U+FFFD.
template <class F>
void for_each_code_point(std::string_view text, F&& f) {
  for (std::size_t i = 0; i < text.size();) {
    const base::Utf8Char c = base::utf8_char_at(text, i);
    f(c.code_point);
    i += c.length;
  }
}

// The text with each character replaced by its simple upper-case mapping; invalid bytes become U+FFFD.
std::string to_upper_simple(std::string_view text);

}  // namespace hv::transfer
