#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hv::base {

// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values beyond U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8 text, each maximal ill-formed subsequence replaced by one U+FFFD: a sequence cut short
// by the end or by a byte that cannot continue it becomes one replacement, a byte that can begin no
// sequence becomes one of its own.
std::string to_utf8_lossy(std::string_view bytes);

// Length of the well-formed UTF-8 sequence (one character) that `bytes` starts with; 0 when `bytes` is
// empty or starts with an ill-formed sequence.
std::size_t well_formed_prefix_length(std::string_view bytes);

}  // namespace hv::base
