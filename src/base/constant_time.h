#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace hv::base {

// Equal lengths, then all bytes compared without stopping at the first difference.
bool constant_time_equal(std::string_view a, std::string_view b);

// Whether `token` is one of the values of `trusted_tokens` (phone device id -> the token issued to it at
// pairing). Every value is compared and the loop never stops at a match, so the time taken does not tell
// which phone's token it was, or whether one was. An absent or empty token matches nothing.
bool token_is_trusted(const std::map<std::string, std::string>& trusted_tokens,
                      const std::optional<std::string>& token);

}  // namespace hv::base
