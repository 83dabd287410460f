// UTF-8 helpers the sign-in primitives need: validity and lossy repair.
#pragma once

#include <string>
#include <string_view>

namespace hv::google_auth {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Copies `bytes`, replacing each maximal ill-formed subsequence by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace hv::google_auth
