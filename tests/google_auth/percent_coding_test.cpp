#include "google_auth/percent_coding.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace hv::google_auth {
namespace {

TEST(PercentDecode, Table) {
  struct Case {
    const char* input;
    std::string expected;
  };
  const Case cases[] = {
      {"a+b", "a b"},
      {"%41%62%2f%2F", "Ab//"},
      {"100%", "100%"},      // nothing after the percent sign
      {"100%4", "100%4"},    // only one byte after it
      {"%zz%4g", "%zz%4g"},  // not hex: the percent sign stays, the walk goes on
      {"%%41", "%A"},        // the second percent sign still starts an escape
      {"%2B", "+"},          // an escaped plus is not a space
      {"Ti%E1%BA%BFng", "Tiếng"},
      {"%FF", "\xEF\xBF\xBD"},  // not UTF-8: U+FFFD
      {"a%C3b",
       "a\xEF\xBF\xBD"
       "b"},                       // truncated sequence
      {"%E1%BA", "\xEF\xBF\xBD"},  // one replacement for a maximal ill-formed prefix
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.input), c.expected) << c.input;
}

TEST(PercentEncode, KeepsUnreservedAndEscapesTheRestInUpperCase) {
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percent_encode("a b/c"), "a%20b%2Fc");
  EXPECT_EQ(percent_encode("ế+="), "%E1%BA%BF%2B%3D");
  EXPECT_EQ(percent_encode(std::string("\0\xff", 2)), "%00%FF");
  EXPECT_EQ(percent_decode(percent_encode("http://127.0.0.1:5/callback?x=1 2")),
            "http://127.0.0.1:5/callback?x=1 2");
}

TEST(ParseQueryString, Table) {
  using Map = std::map<std::string, std::string>;
  struct Case {
    const char* query;
    Map expected;
  };
  const Case cases[] = {
      {"code=4%2F0Ab&state=ab12", {{"code", "4/0Ab"}, {"state", "ab12"}}},
      {"&&a=1&&", {{"a", "1"}}},               // empty pieces skipped
      {"a=1&a=2", {{"a", "2"}}},               // last value wins
      {"flag&b=", {{"flag", ""}, {"b", ""}}},  // no "=" means the empty value
      {"k=v=w", {{"k", "v=w"}}},               // split on the first "=" only
      {"=x", {{"", "x"}}},
      {"na+me=J%C3%BA+lia", {{"na me", "Jú lia"}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_query_string(c.query), c.expected) << c.query;
}

}  // namespace
}  // namespace hv::google_auth
