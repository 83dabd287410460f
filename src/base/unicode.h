#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace hv::base {

// The text without leading and trailing characters that have the Unicode White_Space property. The
// result is a view into `text`.
std::string_view trim_white_space(std::string_view text);

// The first two tokens of `text`, the runs between runs of White_Space characters (ill-formed bytes belong to
// a token), as views into it; empty where there are fewer.
std::pair<std::string_view, std::string_view> first_two_tokens(std::string_view text);

// The first `max_chars` characters (code points) of `text`, a view into it. An ill-formed byte sequence
// counts as one character and is kept as it is.
std::string_view truncate_chars(std::string_view text, std::size_t max_chars);

// Full Unicode lower-casing (one character may become several), independent of any locale. Ill-formed
// UTF-8 becomes U+FFFD.
std::string to_lower_full(std::string_view text);

}  // namespace hv::base
