// Parsing JSON text into a Value: syntax, positions, nesting, strings, numbers and repeated keys.
#include <gtest/gtest.h>

#include <string>

#include "json/lexer.h"
#include "json/value.h"
#include "json/writer.h"

namespace hv::json {
namespace {

struct SyntaxCase {
  std::string text;
  std::string error;  // empty: parses
};

TEST(Parse, SyntaxTable) {
  const SyntaxCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n ", "EOF while parsing a value at line 2 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},  // byte-order mark
      {"\v1", "expected value at line 1 column 1"},             // not JSON white space
      {" {} \n\r\t", ""},
      {"{} x", "trailing characters at line 1 column 4"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"+1", "expected value at line 1 column 1"},
      {"[\n  1,\n  x]", "expected value at line 3 column 3"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {"\"\\u12x4\"", "invalid escape at line 1 column 6"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 8"},
      {"\"\\ud800x\"", "lone leading surrogate in hex escape at line 1 column 8"},
      {"\"\\ud800\\n\"", "lone leading surrogate in hex escape at line 1 column 9"},
      {"\"\\ud800\\u0041\"", "invalid unicode code point at line 1 column 13"},
      {"\"\\udc00\"", "invalid unicode code point at line 1 column 7"},
      {"\"\\ud83d\\ude00\"", ""},
      {"\"\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 2"},          // overlong
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},      // encoded surrogate
      {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"},  // above U+10FFFF
      {"\"\xE1\xBB\"", "invalid unicode code point at line 1 column 2"},          // cut short
      {"\"Vi\xE1\xBB\x87t \xF0\x9F\x98\x80\"", ""},
      {"[-0, 0.5e-3, 1E+2, true, false, null, \"\", \"a\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00E9\"]", ""},
      {"{\"a\":{\"b\":[[],{}]},\"\":\"\"}", ""},
      {"[\"a\"\n,\r\t1]", ""},
      {"-01", "invalid number at line 1 column 3"},
      {"[1,\"a]", "EOF while parsing a string at line 1 column 6"},
      {"{\"a\":1,\"b\"}", "expected `:` at line 1 column 11"},
  };
  // A case passes only when both internal checks agree with parse and the parse error matches word
  // for word, including its position.
  for (const auto& c : cases) {
    // The quick pass that sizes the tree and the careful one that words errors take the same texts.
    EXPECT_EQ(detail::quick_check_accepts(c.text), c.error.empty()) << c.text;
    EXPECT_EQ(detail::careful_check_accepts(c.text), c.error.empty()) << c.text;
    auto v = parse(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(v) << c.text << " -> " << v.error().text();
    } else {
      ASSERT_FALSE(v) << c.text;
      EXPECT_EQ(v.error().text(), c.error) << c.text;
    }
  }
}

// The object innermost in the second text counts as a level, 126 arrays plus 1 object, so it sits
// exactly at the limit.
TEST(Parse, NestingLimitIs127Levels) {
  EXPECT_TRUE(parse(std::string(127, '[') + std::string(127, ']')));
  EXPECT_TRUE(parse(std::string(126, '[') + "{\"a\":1}" + std::string(126, ']')));

  // The 128th bracket is the one that would open level 128, which is why the error points at
  // column 128.
  EXPECT_FALSE(detail::quick_check_accepts(std::string(128, '[') + std::string(128, ']')));
  auto deep = parse(std::string(128, '[') + std::string(128, ']'));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().text(), "recursion limit exceeded at line 1 column 128");

  // These 128 openings are never closed, yet the depth error comes before the end-of-input error.
  // Only the message is checked here.
  std::string objects;
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  auto deep_objects = parse(objects);
  ASSERT_FALSE(deep_objects);
  EXPECT_EQ(deep_objects.error().message, "recursion limit exceeded");
}

// 16u << 20 is 16,777,216 brackets. The limit trips at level 128, long before the end, so the
// error is about depth and not about end of input.
TEST(Parse, SixteenMebibytesOfOpenBracketsFailWithoutExhaustingTheStack) {
  auto v = parse(std::string(16u << 20, '['));
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message, "recursion limit exceeded");
}

TEST(Parse, StringsDecodeEveryEscape) {
  auto v = parse(R"("\"\\\/\b\f\n\r\t\u0000\u00e9\u1EC7\ud83d\ude00x")");
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(v->as_string(),
            std::string("\"\\/\b\f\n\r\t") + std::string(1, '\0') + "\xC3\xA9\xE1\xBB\x87\xF0\x9F\x98\x80x");
}

TEST(Parse, TextsAroundTheInPlaceLimitReadBackWhole) {
  // Up to seven bytes are held in the value itself, longer ones in the tree's block; escapes may bring a
  // longer text under the limit. Keys and numbers take the same ways.
  const std::pair<const char*, std::string> strings[] = {
      {R"("")", ""},
      {R"("1234567")", "1234567"},
      {R"("12345678")", "12345678"},
      {R"("\u00e9\u00e9\u00e9")", "\xC3\xA9\xC3\xA9\xC3\xA9"},
      {R"("\n\n\n\n\n\n\n\n")", "\n\n\n\n\n\n\n\n"},
      {R"("a\tb\\c\"d/\u00e9")", "a\tb\\c\"d/\xC3\xA9"},
  };
  for (const auto& [text, decoded] : strings) {
    const std::string doc = std::string("[") + text + ",{" + text + ":" + text + "},-1234567,123456789e-3]";
    auto v = parse(doc);
    ASSERT_TRUE(v) << doc;
    const auto items = v->as_array();
    EXPECT_EQ(items[0].as_string(), decoded) << doc;
    EXPECT_EQ(items[1].as_object()[0].key, decoded) << doc;
    EXPECT_EQ(items[1].as_object()[0].value.as_string(), decoded) << doc;
    EXPECT_EQ(items[2].as_number().text, "-1234567");
    EXPECT_EQ(items[3].as_number().text, "123456789e-3");
    // A Value built directly from the decoded text equals the parsed one, whichever storage each
    // of them uses.
    EXPECT_EQ(Value(decoded), items[0]);
  }
}

// A number counts as an integer only when it has no fraction or exponent, whatever its size.
// 18446744073709551616 is past the 64-bit range and is still an integer, while "1.0" is not. Every
// number keeps its exact source text, such as "-0".
TEST(Parse, IntegersAreToldApartFromOtherNumbers) {
  auto v = parse("[0, -0, 18446744073709551616, 1.0, 1e3, -2.5E-3]");
  ASSERT_TRUE(v);
  const auto& a = v->as_array();
  const bool integer[] = {true, true, true, false, false, false};
  const char* text[] = {"0", "-0", "18446744073709551616", "1.0", "1e3", "-2.5E-3"};
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].as_number().integer, integer[i]) << i;
    EXPECT_EQ(a[i].as_number().text, text[i]) << i;
  }
}

TEST(Parse, ValuesTakenOutOfATreeOutliveIt) {
  const std::string long_text(100, 'x');
  Value copied, moved, root_copy;
  {
    auto v = parse(R"({"a":[1,"short",")" + long_text + R"(",{"k":12345678901}],"b":{"c":null}})");
    ASSERT_TRUE(v);
    copied = v->as_object()[0].value;
    moved = std::move(const_cast<Value&>(*v->find("b")));  // a value inside a tree is copied, not taken
    root_copy = *v;
    // Even after the move, the tree still prints "b" in full.
    EXPECT_EQ(to_text(*v->find("b")), R"({"c":null})");
  }
  EXPECT_EQ(to_text(copied), R"([1,"short",")" + long_text + R"(",{"k":12345678901}])");
  EXPECT_EQ(to_text(moved), R"({"c":null})");
  Value taken = std::move(root_copy);  // an independent value hands its block over
  // root_copy is independent of the tree, so moving from it leaves it null.
  EXPECT_TRUE(root_copy.is_null());
  EXPECT_EQ(taken.as_object().size(), 2u);
  // A value copied out of the tree compares equal to the same part of an independent copy.
  EXPECT_EQ(taken.as_object()[0].value, copied);
}

// By default every repeated key is kept in order, so writing the result back gives the input text
// unchanged. With LastWins a key stays at the position where it first appeared and takes its last
// value, which gives {"a":4,"b":2}.
TEST(Parse, RepeatedKeysAreKeptOrLastWins) {
  const std::string text = R"({"a":1,"b":2,"a":3,"a":4})";
  auto all = parse(text);
  ASSERT_TRUE(all);
  EXPECT_EQ(to_text(*all), text);

  auto last = parse(text, {.duplicates = Duplicates::LastWins});
  ASSERT_TRUE(last);
  EXPECT_EQ(to_text(*last), R"({"a":4,"b":2})");

  // Many keys take the hashed path.
  std::string wide = "{";
  // The loop writes 40 entries over 20 keys, k0 to k19, twice, and the trailing comma is then
  // turned into the closing brace. k3 keeps index 3 and takes the value from i = 23.
  for (int i = 0; i < 40; ++i) wide += "\"k" + std::to_string(i % 20) + "\":" + std::to_string(i) + ",";
  wide.back() = '}';
  auto wide_last = parse(wide, {.duplicates = Duplicates::LastWins});
  ASSERT_TRUE(wide_last);
  ASSERT_EQ(wide_last->as_object().size(), 20u);
  EXPECT_EQ(wide_last->as_object()[3].key, "k3");
  EXPECT_EQ(wide_last->as_object()[3].value.as_number().text, "23");
}

// These are the words the "invalid type" errors use. Arrays are called "sequence", objects "map",
// and a string is shown quoted again with its escapes.
TEST(Parse, DescribeNamesTheValueFound) {
  const std::pair<const char*, const char*> cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"5", "integer `5`"},
      {"1.5", "floating point `1.5`"},
      {R"("a\"b")", R"(string "a\"b")"},
      {"[]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(describe(*parse(text)), expected) << text;
}

}  // namespace
}  // namespace hv::json
