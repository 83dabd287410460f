/*
 * Checks the vowel table against ICU and checks the lookup and conversion helpers against the
 * table. The first test builds each entry from its parts (letter, optional base mark, optional
 * tone mark) and composes them with NFC. The second test checks that find_vowel maps every entry
 * back to its row and column. It also checks that non-vowels are rejected and that vowel_with_base
 * and vowel_with_tone change one axis while keeping the other.
 */
#include "vietnamese/vowel_table.h"

#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <set>

namespace hv::vietnamese {
namespace {

// Each form must be the one precomposed character for its letter, base mark and tone mark.
TEST(VowelTable, EveryFormIsItsComposedLetter) {
  // Rows map to letters by row % 12. Rows from 12 up are the uppercase forms of the same letters.
  const char32_t letters[12] = {U'a', U'a', U'a', U'e', U'e', U'i', U'o', U'o', U'o', U'u', U'u', U'y'};
  // breve, circumflex, horn
  const char32_t base_marks[12] = {0, 0x0306, 0x0302, 0, 0x0302, 0, 0, 0x0302, 0x031B, 0, 0x031B, 0};
  // acute, grave, hook above, tilde, dot below
  const char32_t tone_marks[kToneColumns] = {0, 0x0301, 0x0300, 0x0309, 0x0303, 0x0323};
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  ASSERT_TRUE(U_SUCCESS(status));
  for (std::size_t row = 0; row < kVowelRows; ++row) {
    for (std::size_t column = 0; column < kToneColumns; ++column) {
      // Letter first, then any base mark, then any tone mark; zero entries add nothing.
      std::u32string decomposed;
      char32_t letter = letters[row % 12];
      decomposed.push_back(row >= 12 ? static_cast<char32_t>(u_toupper(static_cast<UChar32>(letter)))
                                     : letter);
      if (base_marks[row % 12] != 0) decomposed.push_back(base_marks[row % 12]);
      if (tone_marks[column] != 0) decomposed.push_back(tone_marks[column]);
      icu::UnicodeString composed =
          nfc->normalize(icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(decomposed.data()),
                                                       static_cast<int32_t>(decomposed.size())),
                         status);
      ASSERT_TRUE(U_SUCCESS(status));
      // A result longer than one code point means NFC found no single precomposed character.
      ASSERT_EQ(composed.countChar32(), 1) << "row " << row << " column " << column;
      EXPECT_EQ(static_cast<char32_t>(composed.char32At(0)), kVowelTable[row][column])
          << "row " << row << " column " << column;
    }
  }
}

TEST(VowelTable, LookupAndConversionsKeepToneAndCase) {
  std::set<char32_t> seen;
  for (std::size_t row = 0; row < kVowelRows; ++row) {
    for (std::size_t column = 0; column < kToneColumns; ++column) {
      char32_t c = kVowelTable[row][column];
      // A repeated character would make the reverse lookup ambiguous.
      EXPECT_TRUE(seen.insert(c).second) << "duplicate at row " << row;
      auto v = find_vowel(c);
      ASSERT_TRUE(v.has_value());
      EXPECT_EQ(v->row, static_cast<int>(row));
      EXPECT_EQ(v->column, static_cast<int>(column));
    }
  }
  EXPECT_EQ(find_vowel(U'b'), std::nullopt);
  // đ is a letter but not a vowel.
  EXPECT_EQ(find_vowel(U'đ'), std::nullopt);
  // Ặ keeps its dot below and uppercase when its base becomes plain A, giving Ạ.
  EXPECT_EQ(vowel_with_base(*find_vowel(U'Ặ'), kBaseA), U'Ạ');
  EXPECT_EQ(vowel_with_base(*find_vowel(U'ở'), kBaseOCircumflex), U'ổ');
  // Column 4 is the tilde, following the order of tone_marks.
  EXPECT_EQ(vowel_with_tone(*find_vowel(U'Ư'), 4), U'Ữ');
}

}  // namespace
}  // namespace hv::vietnamese
