#include "vietnamese/typing_engine.h"

#include <unicode/uchar.h>

#include <initializer_list>
#include <span>

#include "base/utf8.h"
#include "vietnamese/tone_placement.h"
#include "vietnamese/vowel_table.h"

namespace hv::vietnamese {

namespace {

// Longest word kept through plain typing; a longer run is not a Vietnamese word, so it is let go.
constexpr std::size_t kWordLimit = 16;

enum class RuleResult {
  kNothing,    // the key is typed as it is
  kChanged,    // tones, d/đ, or an undo that appended the key
  kMarkAdded,  // a circumflex, breve or horn was added: the tone may have to move
};

enum class HornKey { kTelexW, kVni7, kVni8 };

struct Undo {
  int marked;
  int plain;
};

TypingOutput typed(char32_t c) {
  TypingOutput out;
  base::append_utf8(out.text, c);
  return out;
}

TypingOutput end_word(VietnameseWordBuffer& buffer, char32_t c) {
  buffer = {};
  return typed(c);
}

// Letters and numbers of any script (numbers of every kind, not only decimal digits) belong to a word.
bool is_letter_or_number(char32_t c) {
  auto cp = static_cast<UChar32>(c);
  return u_isUAlphabetic(cp) || (U_GET_GC_MASK(cp) & U_GC_N_MASK) != 0;
}

bool is_ascii_digit(char32_t c) {
  return c >= U'0' && c <= U'9';
}

char32_t ascii_lower(char32_t c) {
  return c >= U'A' && c <= U'Z' ? c + (U'a' - U'A') : c;
}

bool is_q(char32_t c) {
  return c == U'q' || c == U'Q';
}

bool has_tone(std::u32string_view chars) {
  for (char32_t c : chars) {
    auto v = find_vowel(c);
    if (v && v->column != kToneNone) return true;
  }
  return false;
}

// Moves the vowel at `pos` to `base`, keeping its tone and case.
void rebase(std::u32string& word, std::size_t pos, int base) {
  word[pos] = vowel_with_base(*find_vowel(word[pos]), base);
}

// Tone 1 to 5, or 0 to remove the tone.
RuleResult apply_tone(std::u32string& word, int tone, char32_t key) {
  auto pos = tone_vowel_index(word);
  if (!pos) return RuleResult::kNothing;
  int existing = kToneNone;
  for (char32_t c : word) {
    auto v = find_vowel(c);
    if (v && v->column != kToneNone) {
      existing = v->column;
      break;
    }
  }
  if (tone == kToneNone && existing == kToneNone) return RuleResult::kNothing;
  for (char32_t& c : word) {
    if (auto v = find_vowel(c)) c = vowel_with_tone(*v, kToneNone);
  }
  if (tone == kToneNone) return RuleResult::kChanged;
  if (existing == tone) {
    // Typing the same tone again takes it back and types the key.
    word.push_back(key);
  } else {
    word[*pos] = vowel_with_tone(*find_vowel(word[*pos]), tone);
  }
  return RuleResult::kChanged;
}

int circumflex_of(int base) {
  switch (base) {
    case kBaseA:
      return kBaseACircumflex;
    case kBaseE:
      return kBaseECircumflex;
    default:
      return kBaseOCircumflex;
  }
}

// `bases` are the plain vowels the key may cap, in the order they are tried.
RuleResult apply_circumflex(std::u32string& word, std::initializer_list<int> bases, char32_t key) {
  for (int base : bases) {
    if (auto pos = find_last_vowel(word, base)) {
      rebase(word, *pos, circumflex_of(base));
      return RuleResult::kMarkAdded;
    }
  }
  for (int base : bases) {
    if (auto pos = find_last_vowel(word, circumflex_of(base))) {
      rebase(word, *pos, base);
      word.push_back(key);
      return RuleResult::kChanged;
    }
  }
  return RuleResult::kNothing;
}

// Makes ươ of the first uo, except in qu, where the u belongs to the consonant.
bool apply_uo_pair(std::u32string& word) {
  for (std::size_t i = 1; i < word.size(); ++i) {
    if (vowel_base_of(word[i - 1]) == kBaseU && vowel_base_of(word[i]) == kBaseO &&
        !(i >= 2 && is_q(word[i - 2]))) {
      rebase(word, i - 1, kBaseUHorn);
      rebase(word, i, kBaseOHorn);
      return true;
    }
  }
  return false;
}

bool apply_horn(std::u32string& word) {
  if (auto pos = find_last_vowel(word, kBaseO)) {
    rebase(word, *pos, kBaseOHorn);
    return true;
  }
  if (auto pos = find_last_vowel(word, kBaseU); pos && !(*pos > 0 && is_q(word[*pos - 1]))) {
    rebase(word, *pos, kBaseUHorn);
    return true;
  }
  return false;
}

RuleResult apply_horn_or_breve(std::u32string& word, HornKey which, char32_t key) {
  if (which != HornKey::kVni8 && (apply_uo_pair(word) || apply_horn(word))) return RuleResult::kMarkAdded;
  if (which != HornKey::kVni7) {
    if (auto pos = find_last_vowel(word, kBaseA)) {
      rebase(word, *pos, kBaseABreve);
      return RuleResult::kMarkAdded;
    }
  }
  // What each key takes back when it has nothing to add, in the order tried.
  static constexpr Undo kTelexWUndos[] = {{kBaseABreve, kBaseA}, {kBaseOHorn, kBaseO}, {kBaseUHorn, kBaseU}};
  static constexpr Undo kVni7Undos[] = {{kBaseOHorn, kBaseO}, {kBaseUHorn, kBaseU}};
  static constexpr Undo kVni8Undos[] = {{kBaseABreve, kBaseA}};
  std::span<const Undo> undos = which == HornKey::kTelexW ? std::span<const Undo>(kTelexWUndos)
                                : which == HornKey::kVni7 ? std::span<const Undo>(kVni7Undos)
                                                          : std::span<const Undo>(kVni8Undos);
  for (const Undo& undo : undos) {
    if (auto pos = find_last_vowel(word, undo.marked)) {
      rebase(word, *pos, undo.plain);
      word.push_back(key);
      return RuleResult::kChanged;
    }
  }
  return RuleResult::kNothing;
}

// The d need not be next to the key: "dad" gives "đa".
RuleResult apply_d(std::u32string& word, char32_t key) {
  for (std::size_t i = word.size(); i-- > 0;) {
    if (word[i] == U'd' || word[i] == U'D') {
      word[i] = word[i] == U'd' ? U'đ' : U'Đ';
      return RuleResult::kChanged;
    }
  }
  for (std::size_t i = word.size(); i-- > 0;) {
    if (word[i] == U'đ' || word[i] == U'Đ') {
      word[i] = word[i] == U'đ' ? U'd' : U'D';
      word.push_back(key);
      return RuleResult::kChanged;
    }
  }
  return RuleResult::kNothing;
}

RuleResult apply_telex_key(std::u32string& word, char32_t c) {
  switch (ascii_lower(c)) {
    case U's':
      return apply_tone(word, 1, c);
    case U'f':
      return apply_tone(word, 2, c);
    case U'r':
      return apply_tone(word, 3, c);
    case U'x':
      return apply_tone(word, 4, c);
    case U'j':
      return apply_tone(word, 5, c);
    case U'z':
      return apply_tone(word, kToneNone, c);
    case U'a':
      return apply_circumflex(word, {kBaseA}, c);
    case U'e':
      return apply_circumflex(word, {kBaseE}, c);
    case U'o':
      return apply_circumflex(word, {kBaseO}, c);
    case U'w':
      return apply_horn_or_breve(word, HornKey::kTelexW, c);
    case U'd':
      return apply_d(word, c);
    default:
      return RuleResult::kNothing;
  }
}

RuleResult apply_vni_key(std::u32string& word, char32_t c) {
  switch (c) {
    case U'1':
    case U'2':
    case U'3':
    case U'4':
    case U'5':
      return apply_tone(word, static_cast<int>(c - U'0'), c);
    case U'0':
      return apply_tone(word, kToneNone, c);
    case U'6':
      return apply_circumflex(word, {kBaseA, kBaseE, kBaseO}, c);
    case U'7':
      return apply_horn_or_breve(word, HornKey::kVni7, c);
    case U'8':
      return apply_horn_or_breve(word, HornKey::kVni8, c);
    case U'9':
      return apply_d(word, c);
    default:
      return RuleResult::kNothing;
  }
}

TypingOutput replace_word(VietnameseWordBuffer& buffer, std::u32string next) {
  TypingOutput out = typing_diff(buffer.chars, next);
  buffer.chars = std::move(next);
  buffer.lone_w_horn = false;
  return out;
}

// The key is typed as it is. A vowel joining a word that already has a tone can change where the tone
// belongs ("gìa" must read "già"), so the word is rewritten then.
TypingOutput append(VietnameseWordBuffer& buffer, char32_t c) {
  buffer.lone_w_horn = false;
  if (buffer.chars.size() >= kWordLimit) {
    buffer.chars.clear();
    return typed(c);
  }
  if (find_vowel(c) && has_tone(buffer.chars)) {
    std::u32string next = buffer.chars + c;
    reposition_tone(next);
    return replace_word(buffer, std::move(next));
  }
  buffer.chars.push_back(c);
  return typed(c);
}

}  // namespace

TypingOutput typing_diff(std::u32string_view old_chars, std::u32string_view new_chars) {
  std::size_t common = 0;
  while (common < old_chars.size() && common < new_chars.size() && old_chars[common] == new_chars[common]) {
    ++common;
  }
  TypingOutput out;
  out.backspaces = old_chars.size() - common;
  for (char32_t c : new_chars.substr(common)) base::append_utf8(out.text, c);
  return out;
}

TypingOutput vietnamese_transform(VietnameseWordBuffer& buffer, char32_t c, TypingMethod method) {
  if (method != TypingMethod::telex && method != TypingMethod::vni) return end_word(buffer, c);
  if (!is_letter_or_number(c)) return end_word(buffer, c);
  const bool telex = method == TypingMethod::telex;
  // Telex keeps no digit in a word; VNI digits are keys, and letters when they change nothing.
  if (telex && is_ascii_digit(c)) return end_word(buffer, c);

  const bool is_w = ascii_lower(c) == U'w';
  if (telex && is_w && buffer.lone_w_horn && buffer.chars.size() == 1) {
    // "ww" takes back the ư of a lone "w"; the ư's case decides the letter's.
    return replace_word(buffer, buffer.chars[0] == U'Ư' ? U"W" : U"w");
  }
  if (buffer.chars.empty()) {
    if (telex && is_w) {
      buffer.chars = c == U'W' ? U"Ư" : U"ư";
      buffer.lone_w_horn = true;
      return typed(buffer.chars[0]);
    }
    return append(buffer, c);
  }

  std::u32string word = buffer.chars;
  RuleResult result = telex ? apply_telex_key(word, c) : apply_vni_key(word, c);
  switch (result) {
    case RuleResult::kNothing:
      return append(buffer, c);
    case RuleResult::kMarkAdded:
      reposition_tone(word);
      break;
    case RuleResult::kChanged:
      break;
  }
  return replace_word(buffer, std::move(word));
}

}  // namespace hv::vietnamese
