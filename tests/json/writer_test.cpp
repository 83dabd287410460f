// The writer: float texts, string escaping, compact and pretty layouts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/value.h"
#include "json/writer.h"

namespace hv::json {
namespace {

// Writes a single float through a fresh Writer in the default style, so each table row checks
// number text apart from any structure.
std::string compact_float(float f) {
  std::string out;
  Writer w(out);
  w.number(f);
  return out;
}

// The rows expect no trailing ".0", bare exponents such as "1e20", the sign kept on negative zero,
// and null for NaN and both infinities.
TEST(Writer, FloatTable) {
  const std::pair<float, const char*> cases[] = {
      {1.2f, "1.2"},
      {3.6000001f, "3.6000001"},
      {-2.4f, "-2.4"},
      {1e-7f, "1e-7"},
      {1e20f, "1e20"},
      {100.0f, "100"},
      {1.0f, "1"},
      {0.0f, "0"},
      {-0.0f, "-0"},
      {std::numeric_limits<float>::max(), "3.4028235e38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::nanf(""), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  // Streams the expected text as the failure message, so a failing row names itself.
  for (const auto& [f, text] : cases) EXPECT_EQ(compact_float(f), text) << text;
}

TEST(Writer, EscapesOnlyQuoteBackslashAndControlCharacters) {
  std::string all_controls;
  for (int c = 0; c < 0x20; ++c) all_controls.push_back(static_cast<char>(c));
  std::string out;
  Writer w(out);
  w.string(all_controls);
  EXPECT_EQ(
      out,
      "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
      "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d"
      "\\u001e\\u001f\"");

  out.clear();
  Writer w2(out);
  // Quote and backslash are escaped, while slash, 0x7F and multi-byte UTF-8 pass through
  // unchanged. The tab comes after a long run of plain text, so an escape is found late in the
  // string.
  w2.string("\"\\/\x7F Vi\xE1\xBB\x87t \xF0\x9F\x98\x80 and a long run of plain text \t end");
  EXPECT_EQ(out, "\"\\\"\\\\/\x7F Vi\xE1\xBB\x87t \xF0\x9F\x98\x80 and a long run of plain text \\t end\"");
}

// Keys and strings alike, short ones and ones long enough to take the chunked path, with escapes after the
// replacement so that both meet.
TEST(Writer, IllFormedUtf8IsWrittenAsReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  // Overlong, surrogate and above-U+10FFFF sequences give one replacement per byte. A cut sequence
  // gives a single replacement, and a new lead byte after it starts afresh.
  const std::pair<std::string, std::string> cases[] = {
      {"bad\xff\xfe.bin", "bad" + fffd + fffd + ".bin"},
      {"lone\x80"
       "continuation",
       "lone" + fffd + "continuation"},
      {"overlong \xC0\xAF", "overlong " + fffd + fffd},
      {"surrogate \xED\xA0\x80", "surrogate " + fffd + fffd + fffd},
      {"beyond \xF4\x90\x80\x80", "beyond " + fffd + fffd + fffd + fffd},
      {"cut \xE1\xBB", "cut " + fffd},
      {"cut then a new lead \xE1\xBB\xE1\xBB\x87", "cut then a new lead " + fffd + "\xE1\xBB\x87"},
      {"cut four before a good one \xF0\x9F\x94\xC3\xA9", "cut four before a good one " + fffd + "\xC3\xA9"},
      {"well-formed Vi\xE1\xBB\x87t \xF0\x9F\x98\x80", "well-formed Vi\xE1\xBB\x87t \xF0\x9F\x98\x80"},
  };
  // Long texts are escaped and checked 2,048 bytes at a time: the heads put each case across that seam, and
  // the long tail gives a sequence the seam cuts a round of plain ASCII to end in.
  std::vector<std::string> heads = {std::string(), std::string(5000, 'x')};
  for (std::size_t n = 2036; n <= 2047; ++n) heads.emplace_back(n, 'x');
  for (const auto& [bytes, text] : cases) {
    for (const std::string& head : heads) {
      // Both tails start with a newline and a quote, so escapes always follow the replaced bytes;
      // the long tail carries the text past a further seam.
      for (const std::string& tail : {std::string("\n\""), "\n\"" + std::string(3000, 'y')}) {
        SCOPED_TRACE(testing::Message() << head.size() << " + " << testing::PrintToString(bytes));
        const std::string input = head + bytes + tail;
        std::string out;
        Writer w(out);
        w.begin_object();
        // The same text is both key and value, so member names and string values are checked
        // alike.
        w.member(input, input);
        w.end_object();
        auto v = parse(out);
        ASSERT_TRUE(v) << out;
        const std::string expected = head + text + tail;
        ASSERT_EQ(v->as_object().size(), 1u);
        // The parsed key is unescaped, so it is compared with the raw head, replacement and tail.
        EXPECT_EQ(v->as_object()[0].key, expected);
        EXPECT_EQ(v->as_object()[0].value.as_string(), expected);
      }
    }
  }
}

TEST(Writer, CompactAndPrettyLayouts) {
  auto write = [](Style style) {
    std::string out;
    Writer w(out, style);
    w.begin_object();
    w.member("deviceId", "abc");
    // An empty optional is written as null.
    w.member("none", std::optional<int>());
    w.member("list", std::vector<int>{1, -2});
    // Empty containers stay on one line, as [] and {}, even in the pretty style.
    w.member("empty", std::vector<int>{});
    w.member("map", std::map<std::string, std::string>{{"k", "v"}});
    w.key("nested");
    w.begin_object();
    w.end_object();
    w.member("f", 1.2f);
    w.end_object();
    return out;
  };
  EXPECT_EQ(write(Style::Compact),
            R"({"deviceId":"abc","none":null,"list":[1,-2],"empty":[],"map":{"k":"v"},"nested":{},"f":1.2})");
  // Pretty output indents two spaces per level, puts a space after each colon and ends with no
  // newline.
  EXPECT_EQ(write(Style::Pretty),
            "{\n"
            "  \"deviceId\": \"abc\",\n"
            "  \"none\": null,\n"
            "  \"list\": [\n"
            "    1,\n"
            "    -2\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"map\": {\n"
            "    \"k\": \"v\"\n"
            "  },\n"
            "  \"nested\": {},\n"
            "  \"f\": 1.2\n"
            "}");
}

// The limits of int64 and uint64 come out in full, and a uint8 is written as the number 255, not
// as a character.
TEST(Writer, IntegersAtTheirLimits) {
  std::string out;
  Writer w(out);
  w.begin_array();
  write_value(w, std::numeric_limits<std::int64_t>::min());
  write_value(w, std::numeric_limits<std::uint64_t>::max());
  write_value(w, std::uint8_t{255});
  w.end_array();
  EXPECT_EQ(out, "[-9223372036854775808,18446744073709551615,255]");
}

TEST(Writer, ValuesRoundTripWithTheirNumberTexts) {
  const std::string text = R"({"a":[1,2.50,-0,1E3,true,false,null,"x\u00e9"],"b":{}})";
  auto v = parse(text);
  ASSERT_TRUE(v);
  EXPECT_EQ(to_text(*v), "{\"a\":[1,2.50,-0,1E3,true,false,null,\"x\xC3\xA9\"],\"b\":{}}");
}

}  // namespace
}  // namespace hv::json
