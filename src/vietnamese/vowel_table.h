#pragma once

#include <array>
#include <cstddef>
#include <optional>

namespace hv::vietnamese {

inline constexpr std::size_t kVowelRows = 24;
inline constexpr std::size_t kToneColumns = 6;

// Rows 0-11 are the lower-case vowels, rows 12-23 their capitals; row mod 12 is the base. Columns are
// the tone: none, acute, grave, hook above, tilde, dot below. Every form is one precomposed code point.
extern const std::array<std::array<char32_t, kToneColumns>, kVowelRows> kVowelTable;

// Bases (row mod 12).
inline constexpr int kBaseA = 0;
inline constexpr int kBaseABreve = 1;
inline constexpr int kBaseACircumflex = 2;
inline constexpr int kBaseE = 3;
inline constexpr int kBaseECircumflex = 4;
inline constexpr int kBaseI = 5;
inline constexpr int kBaseO = 6;
inline constexpr int kBaseOCircumflex = 7;
inline constexpr int kBaseOHorn = 8;
inline constexpr int kBaseU = 9;
inline constexpr int kBaseUHorn = 10;
inline constexpr int kBaseY = 11;

// Tone columns; 1 to 5 are also the tone numbers of the typing keys.
inline constexpr int kToneNone = 0;

struct VowelForm {
  int row = 0;
  int column = 0;

  int base() const { return row % 12; }
  bool upper() const { return row >= 12; }
};

// The vowel's place in the table, or none when `c` is not a vowel.
std::optional<VowelForm> find_vowel(char32_t c);

// The base vowel of a character, or -1 when it is no vowel.
int vowel_base_of(char32_t c);

// The same vowel with another tone, keeping base and case.
char32_t vowel_with_tone(VowelForm v, int column);

// The vowel moved to another base, keeping tone and case.
char32_t vowel_with_base(VowelForm v, int base);

}  // namespace hv::vietnamese
