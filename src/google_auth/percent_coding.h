// URL percent coding and query-string parsing for the OAuth redirect and request bodies.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace hv::google_auth {

// Keeps A-Z, a-z, 0-9 and "-._~"; every other byte becomes "%XX" with upper-case hex digits.
std::string percent_encode(std::string_view text);

// Decodes one query component: "+" is a space, "%XX" (either case) is that byte, a "%" not followed by two
// hex digits stays as it is. The result is read as UTF-8 with ill-formed sequences replaced by U+FFFD.
std::string percent_decode(std::string_view text);

// Splits "a=1&b=2" into decoded pairs. Empty pieces are skipped, a piece without "=" has the empty value,
// and a repeated key keeps its last value.
std::map<std::string, std::string> parse_query_string(std::string_view query);

}  // namespace hv::google_auth
