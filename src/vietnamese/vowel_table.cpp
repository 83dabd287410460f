/*
 * Holds every precomposed Vietnamese vowel in one table and converts between its forms. find_vowel
 * turns a character into its row and column, then vowel_with_tone reads another column of the same
 * row, and vowel_with_base reads the same column in another row of the same case half. A change of
 * tone or base therefore goes through find_vowel first, and a character absent from the table gets
 * no VowelForm to change.
 */
#include "vietnamese/vowel_table.h"

namespace hv::vietnamese {

const std::array<std::array<char32_t, kToneColumns>, kVowelRows> kVowelTable = {{
    {U'a', U'á', U'à', U'ả', U'ã', U'ạ'}, {U'ă', U'ắ', U'ằ', U'ẳ', U'ẵ', U'ặ'},
    {U'â', U'ấ', U'ầ', U'ẩ', U'ẫ', U'ậ'}, {U'e', U'é', U'è', U'ẻ', U'ẽ', U'ẹ'},
    {U'ê', U'ế', U'ề', U'ể', U'ễ', U'ệ'}, {U'i', U'í', U'ì', U'ỉ', U'ĩ', U'ị'},
    {U'o', U'ó', U'ò', U'ỏ', U'õ', U'ọ'}, {U'ô', U'ố', U'ồ', U'ổ', U'ỗ', U'ộ'},
    {U'ơ', U'ớ', U'ờ', U'ở', U'ỡ', U'ợ'}, {U'u', U'ú', U'ù', U'ủ', U'ũ', U'ụ'},
    {U'ư', U'ứ', U'ừ', U'ử', U'ữ', U'ự'}, {U'y', U'ý', U'ỳ', U'ỷ', U'ỹ', U'ỵ'},
    {U'A', U'Á', U'À', U'Ả', U'Ã', U'Ạ'}, {U'Ă', U'Ắ', U'Ằ', U'Ẳ', U'Ẵ', U'Ặ'},
    {U'Â', U'Ấ', U'Ầ', U'Ẩ', U'Ẫ', U'Ậ'}, {U'E', U'É', U'È', U'Ẻ', U'Ẽ', U'Ẹ'},
    {U'Ê', U'Ế', U'Ề', U'Ể', U'Ễ', U'Ệ'}, {U'I', U'Í', U'Ì', U'Ỉ', U'Ĩ', U'Ị'},
    {U'O', U'Ó', U'Ò', U'Ỏ', U'Õ', U'Ọ'}, {U'Ô', U'Ố', U'Ồ', U'Ổ', U'Ỗ', U'Ộ'},
    {U'Ơ', U'Ớ', U'Ờ', U'Ở', U'Ỡ', U'Ợ'}, {U'U', U'Ú', U'Ù', U'Ủ', U'Ũ', U'Ụ'},
    {U'Ư', U'Ứ', U'Ừ', U'Ử', U'Ữ', U'Ự'}, {U'Y', U'Ý', U'Ỳ', U'Ỷ', U'Ỹ', U'Ỵ'},
}};

// 144 entries and words of a few letters: a linear scan is all this needs.
std::optional<VowelForm> find_vowel(char32_t c) {
  // The scan stops at the first match, so the row and column returned are the first cell that
  // holds `c`.
  for (std::size_t row = 0; row < kVowelRows; ++row) {
    for (std::size_t column = 0; column < kToneColumns; ++column) {
      if (kVowelTable[row][column] == c) {
        return VowelForm{static_cast<int>(row), static_cast<int>(column)};
      }
    }
  }
  return std::nullopt;
}

int vowel_base_of(char32_t c) {
  auto v = find_vowel(c);
  // Using -1 for a non-vowel means a comparison against any kBase constant (0 to 11) is false for
  // consonants and other characters.
  return v ? v->base() : -1;
}

// Only the column changes, so base and case stay. `column` must be 0 to 5, or the read falls
// outside the row.
char32_t vowel_with_tone(VowelForm v, int column) {
  return kVowelTable[v.row][column];
}

char32_t vowel_with_base(VowelForm v, int base) {
  // Adding 12 keeps the capital half for a capital. For example, Ố is row 19, column 1; base
  // kBaseO (6) gives row 18, column 1, which is Ó. `base` must be 0 to 11.
  return kVowelTable[base + (v.upper() ? 12 : 0)][v.column];
}

}  // namespace hv::vietnamese
