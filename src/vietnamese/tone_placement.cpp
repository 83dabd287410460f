#include "vietnamese/tone_placement.h"

#include <vector>

#include "vietnamese/vowel_table.h"

namespace hv::vietnamese {

namespace {

bool is_tone_bearing_mark(int base) {
  return base == kBaseABreve || base == kBaseACircumflex || base == kBaseECircumflex ||
         base == kBaseOCircumflex || base == kBaseOHorn;
}

// Chooses among the vowel positions, in order (at least two after the consonant cluster is set aside).
std::size_t choose_among(std::u32string_view chars, const std::vector<std::size_t>& vowels) {
  for (std::size_t pos : vowels) {
    int base = vowel_base_of(chars[pos]);
    if (is_tone_bearing_mark(base)) return pos;
    if (base == kBaseUHorn) {
      // In ươ the mark goes on the ơ.
      if (pos + 1 < chars.size() && vowel_base_of(chars[pos + 1]) == kBaseOHorn) return pos + 1;
      return pos;
    }
  }
  // A closing pair (nothing after it) leans on its first vowel, except oa, oe and uy.
  if (vowels.size() == 2 && vowels[1] == chars.size() - 1) {
    int first = vowel_base_of(chars[vowels[0]]);
    int second = vowel_base_of(chars[vowels[1]]);
    bool keeps_second =
        (first == kBaseO && (second == kBaseA || second == kBaseE)) || (first == kBaseU && second == kBaseY);
    return keeps_second ? vowels[1] : vowels[0];
  }
  return vowels[1];
}

}  // namespace

std::optional<std::size_t> find_last_vowel(std::u32string_view chars, int base) {
  for (std::size_t i = chars.size(); i-- > 0;) {
    if (vowel_base_of(chars[i]) == base) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> tone_vowel_index(std::u32string_view chars) {
  std::vector<std::size_t> vowels;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (find_vowel(chars[i])) vowels.push_back(i);
  }
  if (vowels.size() >= 2 && vowels[0] > 0) {
    // The u of qu and the i of gi belong to the consonant.
    char32_t before = chars[vowels[0] - 1];
    int base = vowel_base_of(chars[vowels[0]]);
    if (((before == U'q' || before == U'Q') && base == kBaseU) ||
        ((before == U'g' || before == U'G') && base == kBaseI)) {
      vowels.erase(vowels.begin());
    }
  }
  if (vowels.empty()) return std::nullopt;
  if (vowels.size() == 1) return vowels[0];
  return choose_among(chars, vowels);
}

void reposition_tone(std::u32string& chars) {
  int tone = kToneNone;
  for (char32_t& c : chars) {
    auto v = find_vowel(c);
    if (v && v->column != kToneNone) {
      tone = v->column;
      c = vowel_with_tone(*v, kToneNone);
    }
  }
  if (tone == kToneNone) return;
  // A word that had a tone has a vowel, so there is always a place for it.
  std::size_t pos = *tone_vowel_index(chars);
  chars[pos] = vowel_with_tone(*find_vowel(chars[pos]), tone);
}

}  // namespace hv::vietnamese
