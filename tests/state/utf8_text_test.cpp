/*
 * Checks `is_valid_utf8` and `to_utf8_lossy` over one table of byte strings. Well-formed input is
 * accepted and kept byte for byte. Every ill-formed byte, whether overlong, surrogate, out of
 * range, truncated or a bad lead, becomes its own replacement character.
 */
#include "state/utf8_text.h"

#include <gtest/gtest.h>

namespace hv::state {
namespace {

struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
  std::string lossy;
};

TEST(Utf8Text, ValidatesAndReplacesIllFormedBytes) {
  const std::string fffd = "\xEF\xBF\xBD";
  const Utf8Case cases[] = {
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
      {"truncated at the end", "ok\xE1\xBB", false, "ok" + fffd + fffd},
      {"invalid lead", "\xFF", false, fffd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    EXPECT_EQ(to_utf8_lossy(c.bytes), c.lossy);
  }
}

}  // namespace
}  // namespace hv::state
