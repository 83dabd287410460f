/*
 * Tests the UTF-8 helpers: validation, lossy conversion, decoding, encoding and reading one
 * character at an offset. The first table checks that all these views agree for each case: the
 * validity flag, the lossy text, the lossy text being valid in turn, and the decoded code points
 * encoding back to the lossy text. The second table encodes the first and last code point of each
 * sequence length, reads each back from the middle of a string, and checks that surrogates and
 * out-of-range values encode as U+FFFD. The last test compares the whole-text check with a walk
 * over utf8_sequence_at for every short string built from a set of edge bytes.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace hv::base {
namespace {

// One case: the input bytes, whether they are valid, and the expected lossy output.
struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
  std::string lossy;
};

TEST(Utf8Text, ValidatesAndReplacesIllFormedSequences) {
  // U+FFFD, the replacement character, in its UTF-8 form.
  const std::string fffd = "\xEF\xBF\xBD";
  // Following the expected outputs, a sequence that is cut short is replaced once as a whole,
  // while an overlong form, a surrogate or a value past the top is replaced once per byte.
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
    // Whatever the input, the lossy output must itself pass validation.
    EXPECT_TRUE(is_valid_utf8(to_utf8_lossy(c.bytes)));
    // Decoding reads the same sequences: their code points, encoded again, are the lossy text.
    std::string encoded;
    for (char32_t cp : decode_utf8(c.bytes)) append_utf8(encoded, cp);
    EXPECT_EQ(encoded, c.lossy);
  }
}

TEST(Utf8Text, CodePointsAtEachLengthBoundary) {
  struct Case {
    char32_t code_point;
    std::string bytes;
  };
  const Case cases[] = {
      {0x00, std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xD7FF, "\xED\x9F\xBF"},
      {0xE000, "\xEE\x80\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c.code_point));
    std::string encoded;
    append_utf8(encoded, c.code_point);
    EXPECT_EQ(encoded, c.bytes);
    // The "x" in front and "y" behind check that reading at offset 1 stops at the end of the
    // sequence and does not depend on the string's start or end.
    const Utf8Char read = utf8_char_at("x" + c.bytes + "y", 1);
    EXPECT_EQ(read.code_point, c.code_point);
    EXPECT_EQ(read.length, c.bytes.size());
    EXPECT_TRUE(read.well_formed);
  }
  // No character has these values: they are written as U+FFFD.
  for (char32_t none : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
    std::string encoded;
    append_utf8(encoded, none);
    EXPECT_EQ(encoded, "\xEF\xBF\xBD");
  }
}

// The whole-text check is thirty-two bytes at a time where the processor has AVX2; it must agree with the
// rule of utf8_sequence_at on every string of up to four bytes drawn from the bytes where the rule changes
// its mind, wherever the string falls against the blocks and whatever follows it.
TEST(Utf8Text, WholeTextCheckAgreesWithTheRuleEverywhere) {
  // 24 bytes; strings of one to four of them make 24 + 576 + 13,824 + 331,776 = 346,200 inputs,
  // each tried in four placements.
  const unsigned char edges[] = {0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                                 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  const auto by_rule = [](std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* const end = p + s.size();
    while (p < end) {
      const Utf8Sequence q = utf8_sequence_at(p, end);
      if (!q.well_formed) return false;
      p += q.length;
    }
    return true;
  };
  std::size_t disagreements = 0;
  std::string text;
  for (std::size_t length = 1; length <= 4; ++length) {
    std::size_t count = 1;
    for (std::size_t i = 0; i < length; ++i) count *= std::size(edges);
    for (std::size_t n = 0; n < count; ++n) {
      std::string bytes;
      // Reads n as base-24 digits, lowest digit first, each digit picking one edge byte.
      for (std::size_t i = 0, rest = n; i < length; ++i, rest /= std::size(edges)) {
        bytes += static_cast<char>(edges[rest % std::size(edges)]);
      }
      // Thirty leading bytes put a string of up to four bytes across the 32-byte block boundary;
      // zero puts it at the start.
      for (const std::size_t before : {0, 30}) {
        for (const std::size_t after : {0, 2}) {
          text.assign(before, 'a');
          text += bytes;
          text.append(after, 'b');
          // Only the first five disagreements are reported, to keep the output short, but every
          // one is counted.
          if (is_valid_utf8(text) != by_rule(text) && ++disagreements <= 5) {
            ADD_FAILURE() << "disagree on " << ::testing::PrintToString(text);
          }
        }
      }
    }
  }
  EXPECT_EQ(disagreements, 0u);
}

}  // namespace
}  // namespace hv::base
