#pragma once

#include <string>
#include <string_view>

namespace hv::state {

// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values beyond U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8 text, each byte that begins no well-formed sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

}  // namespace hv::state
