/*
 * Table-driven checks for three helpers: which vowel index takes the tone, moving a misplaced tone
 * onto that vowel, and finding the last vowel of a given base. Each failure prints the word as
 * UTF-8.
 */
#include "vietnamese/tone_placement.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "vietnamese/text_helpers.h"
#include "vietnamese/vowel_table.h"

namespace hv::vietnamese {
namespace {

using text::encode;

TEST(ToneVowelIndex, FollowsTheSpellingRules) {
  struct Case {
    std::u32string word;
    std::optional<std::size_t> expected;
  };
  // An empty word or one with no vowel gives no index; gi and qu followed by a vowel place the
  // tone after them.
  const Case cases[] = {
      {U"", std::nullopt}, {U"bcd", std::nullopt},
      {U"gi", 1},          {U"GIA", 2},
      {U"Qua", 2},         {U"quy", 2},
      {U"hoe", 2},         {U"hoai", 2},
      {U"mua", 1},         {U"tuy", 2},
      {U"khuyên", 4},      {U"ngươi", 3},
      {U"hưu", 1},         {U"ươu", 1},
      {U"quăn", 2},        {U"ăa", 0},
      {U"uân", 1},         {U"chuông", 3},
      {U"nuôi", 2},        {U"oan", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tone_vowel_index(c.word), c.expected) << encode(c.word);
  }
}

TEST(RepositionTone, MovesTheLastToneToItsVowel) {
  struct Case {
    std::u32string word;
    std::u32string expected;
  };
  // Words with no tone or no vowel come back unchanged; in áà only the last tone is kept, moved to
  // index 0.
  const Case cases[] = {
      {U"tòan", U"toàn"}, {U"gìa", U"già"}, {U"ngừơi", U"người"}, {U"QÚY", U"QUÝ"},
      {U"áà", U"àa"},     {U"hoa", U"hoa"}, {U"bcd", U"bcd"},     {U"", U""},
  };
  for (const Case& c : cases) {
    std::u32string word = c.word;
    reposition_tone(word);
    EXPECT_EQ(encode(word), encode(c.expected));
  }
}

TEST(FindLastVowel, MatchesTheBaseInAnyCaseAndTone) {
  // Matching ignores case and tone but not other marks, so ắ and â never match a plain a.
  EXPECT_EQ(find_last_vowel(U"aÁb", kBaseA), 1u);
  EXPECT_EQ(find_last_vowel(U"ÂnẬx", kBaseACircumflex), 2u);
  EXPECT_EQ(find_last_vowel(U"ắâ", kBaseA), std::nullopt);
  EXPECT_EQ(find_last_vowel(U"", kBaseY), std::nullopt);
}

}  // namespace
}  // namespace hv::vietnamese
