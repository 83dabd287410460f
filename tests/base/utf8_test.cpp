#include "base/utf8.h"

#include <gtest/gtest.h>

namespace hv::base {
namespace {

struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
  std::string lossy;
};

TEST(Utf8Text, ValidatesAndReplacesIllFormedSequences) {
  const std::string fffd = "\xEF\xBF\xBD";
  const Utf8Case cases[] = {
      {"empty", "", true, ""},
      {"ascii and nul", std::string("a\0b", 3), true, std::string("a\0b", 3)},
      {"two to four bytes", "\xC3\xA9\xE1\xBB\xA5\xF0\x9F\x94\x92", true,
       "\xC3\xA9\xE1\xBB\xA5\xF0\x9F\x94\x92"},
      {"highest code point", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
      {"lone continuation",
       "a\x80"
       "b",
       false, "a" + fffd + "b"},
      {"overlong slash", "\xC0\xAF", false, fffd + fffd},
      {"overlong three bytes", "\xE0\x80\xAF", false, fffd + fffd + fffd},
      {"surrogate", "\xED\xA0\x80", false, fffd + fffd + fffd},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd},
      {"truncated at the end", "ok\xE1\xBB", false, "ok" + fffd},
      {"truncated before ascii",
       "a\xC3"
       "b",
       false, "a" + fffd + "b"},
      {"truncated four bytes before a good one", "\xF0\x9F\x94\xC3\xA9", false, fffd + "\xC3\xA9"},
      {"truncated then a new lead", "\xE1\xBB\xE1\xBB\x87", false, fffd + "\xE1\xBB\x87"},
      {"invalid lead", "\xFF", false, fffd},
      {"two invalid leads", "\xFE\xFF", false, fffd + fffd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    EXPECT_EQ(to_utf8_lossy(c.bytes), c.lossy);
    EXPECT_TRUE(is_valid_utf8(to_utf8_lossy(c.bytes)));
  }
}

}  // namespace
}  // namespace hv::base
