#pragma once

// Text is UTF-8; a byte that does not start a valid sequence counts as U+FFFD.

#include <string>
#include <string_view>

namespace hv::transfer {

// The text with each character replaced by its simple upper-case mapping; invalid bytes become U+FFFD.
std::string to_upper_simple(std::string_view text);

}  // namespace hv::transfer
