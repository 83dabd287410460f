#pragma once

// Long names for the tests of the 255-byte limit.

#include <string>
#include <string_view>

namespace hv::testing {

// `text` `n` times over.
inline std::string repeated(std::string_view text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

// ữ: three bytes in UTF-8.
inline constexpr std::string_view kThreeByteLetter = "\xe1\xbb\xaf";

}  // namespace hv::testing
