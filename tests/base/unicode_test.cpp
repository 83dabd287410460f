#include "base/unicode.h"

#include <gtest/gtest.h>

namespace hv::base {
namespace {

TEST(TrimWhiteSpace, StripsUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {" \t\n\r\v\f abc \t", "abc"},
      {"a b", "a b"},                            // inner blanks stay
      {"\u00a0\u3000\u2028x\u2003\u0085", "x"},  // NBSP, ideographic space, line sep, em space, NEL
      {"\u200bx\ufeff", "\u200bx\ufeff"},        // zero-width space and BOM are not White_Space
      {" Điện thoại ", "Điện thoại"},
      {std::string(" \xff ", 3), std::string("\xff", 1)},  // ill-formed bytes are content
      {"x\x85", "x\x85"},                                  // a stray byte, not NEL
      {"\xE2\x80 ", "\xE2\x80"},                           // a sequence cut short, then a space
      {"\xF0\xE2\x80\xA8", "\xF0"},                        // a lead that cannot take the line separator
      {"😀\u00a0", "😀"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(TruncateChars, CountsCodePointsNotBytes) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string out;
  };
  const Case cases[] = {
      {"abcdef", 3, "abc"},
      {"abc", 10, "abc"},
      {"abc", 0, ""},
      {"Điện", 2, "Đi"},
      {"😀😀😀", 2, "😀😀"},
      {"e\u0301x", 1, "e"},  // a combining mark is a character of its own
      {std::string("a\xff"
                   "b",
                   3),
       2, std::string("a\xff", 2)},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_chars(c.in, c.max), c.out) << c.in << " / " << c.max;
}

TEST(ToLowerFull, UsesFullCaseMapping) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"Wi-Fi", "wi-fi"},
      {"vEthernet (WSL)", "vethernet (wsl)"},
      {"ĐIỆN THOẠI", "điện thoại"},
      {"\u0130", "i\u0307"},                 // capital I with dot: two code points, whatever the locale
      {"ΟΔΟΣ", "\u03bf\u03b4\u03bf\u03c2"},  // final sigma
      {"\u1e9e", "\u00df"},                  // capital sharp s
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower_full(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace hv::base
