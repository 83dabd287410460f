#include "vietnamese/typing_engine.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "vietnamese/text_helpers.h"
#include "vietnamese/vowel_table.h"

namespace hv::vietnamese {
namespace {

using text::decode;
using text::encode;

std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Backspaces as "<", then the text: "<<ệt" deletes two characters and types ệt.
std::string render(const TypingOutput& out) {
  return std::string(out.backspaces, '<') + out.text;
}

// What the phone does with an answer.
void show_on_screen(std::u32string& screen, const TypingOutput& out) {
  ASSERT_LE(out.backspaces, screen.size());
  screen.resize(screen.size() - out.backspaces);
  screen += decode(out.text);
}

struct Example {
  TypingMethod method;
  const char* keys;     // one character per key, separated by spaces
  const char* screen;   // what the phone shows at the end
  const char* outputs;  // one rendered answer per key
};

constexpr auto kTelex = TypingMethod::telex;
constexpr auto kVni = TypingMethod::vni;
constexpr auto kOff = TypingMethod::off;

const Example kExamples[] = {
    // Telex: tones and their removal.
    {kTelex, "a s", "á", "a <á"},
    {kTelex, "a s s", "as", "a <á <as"},
    {kTelex, "a s f", "à", "a <á <à"},
    {kTelex, "a s z", "a", "a <á <a"},
    {kTelex, "a z", "az", "a z"},
    {kTelex, "A S S", "AS", "A <Á <AS"},
    // Telex: circumflex.
    {kTelex, "a a", "â", "a <â"},
    {kTelex, "a a a", "aa", "a <â <aa"},
    {kTelex, "a A", "â", "a <â"},
    {kTelex, "A a", "Â", "A <Â"},
    {kTelex, "v i e e t j", "việt", "v i e <ê t <<ệt"},
    {kTelex, "V I E E T J", "VIỆT", "V I E <Ê T <<ỆT"},
    {kTelex, "t i e e n g s", "tiếng", "t i e <ê n g <<<ếng"},
    // Telex: horn and breve.
    {kTelex, "n g u w o w i f", "người", "n g u <ư o <ơ i <<ời"},
    {kTelex, "u o w", "ươ", "u o <<ươ"},
    {kTelex, "q u o w", "quơ", "q u o <ơ"},
    {kTelex, "q u a w", "quă", "q u a <ă"},
    {kTelex, "q u w", "quw", "q u w"},
    {kTelex, "o u w", "ơu", "o u <<ơu"},
    {kTelex, "u a w", "ưa", "u a <<ưa"},
    {kTelex, "u o w w", "ưow", "u o <<ươ <ow"},
    // Telex: a lone w.
    {kTelex, "w", "ư", "ư"},
    {kTelex, "w w", "w", "ư <w"},
    {kTelex, "W w", "W", "Ư <W"},
    {kTelex, "w w w", "ww", "ư <w w"},
    {kTelex, "w a", "ưa", "ư a"},
    // Telex: d.
    {kTelex, "d d", "đ", "d <đ"},
    {kTelex, "d d d", "dd", "d <đ <dd"},
    {kTelex, "D d", "Đ", "D <Đ"},
    {kTelex, "d a d", "đa", "d a <<đa"},
    {kTelex, "b a d", "bad", "b a d"},
    // Telex: a digit ends the word.
    {kTelex, "a 1", "a1", "a 1"},
    {kTelex, "d 1 d", "d1d", "d 1 d"},
    // Telex: where the tone goes.
    {kTelex, "h o a s", "hoá", "h o a <á"},
    {kTelex, "m u a f", "mùa", "m u a <<ùa"},
    {kTelex, "g i a f", "già", "g i a <à"},
    {kTelex, "g i f", "gì", "g i <ì"},
    {kTelex, "q u y s", "quý", "q u y <ý"},
    {kTelex, "o i r", "ỏi", "o i <<ỏi"},
    {kTelex, "m u a s", "múa", "m u a <<úa"},
    {kTelex, "t h u y s", "thuý", "t h u y <ý"},
    {kTelex, "t o a n s", "toán", "t o a n <<án"},
    {kTelex, "k h u y e e n s", "khuyến", "k h u y e <ê n <<ến"},
    {kTelex, "n g o a i s", "ngoái", "n g o a i <<ái"},
    {kTelex, "g i a s", "giá", "g i a <á"},
    {kTelex, "q u a s", "quá", "q u a <á"},
    {kTelex, "g i s", "gí", "g i <í"},
    {kTelex, "o i s", "ói", "o i <<ói"},
    // A tone typed before the word's last vowel moves to where it belongs.
    {kTelex, "g i f a", "già", "g i <ì <ià"},
    {kTelex, "t o f a n", "toàn", "t o <ò <oà n"},
    {kTelex, "t h u s y", "thuý", "t h u <ú <uý"},
    {kTelex, "m u f a", "mùa", "m u <ù a"},
    {kTelex, "n g u w o w f i", "người", "n g u <ư o <ơ <ờ i"},
    // The 16-character limit: the 17th key is typed as it is and starts nothing; the d that follows
    // is a plain letter, not a key for the d at the start.
    {kTelex, "d b b b b b b b b b b b b b b b c d", "dbbbbbbbbbbbbbbbcd",
     "d b b b b b b b b b b b b b b b c d"},
    {kTelex, "b b b b b b b b b b b b b b b a s o", "bbbbbbbbbbbbbbbáo",
     "b b b b b b b b b b b b b b b a <á o"},
    // Letters and numbers of any script stay in the word; space, punctuation and symbols end it.
    {kTelex, "d ж d", "đж", "d ж <<đж"},
    {kTelex, "d ٣ d", "đ٣", "d ٣ <<đ٣"},
    {kTelex, "d Ⅻ d", "đⅫ", "d Ⅻ <<đⅫ"},
    {kTelex, "d ½ d", "đ½", "d ½ <<đ½"},
    {kTelex, "d . d", "d.d", "d . d"},
    {kTelex, "d € d", "d€d", "d € d"},
    // A vowel typed with its tone already on it takes keys like any other.
    {kTelex, "t ó a n", "toán", "t ó <oá n"},
    {kTelex, "ó f", "ò", "ó <ò"},

    // VNI.
    {kVni, "a 6", "â", "a <â"},
    {kVni, "a 6 6", "a6", "a <â <a6"},
    {kVni, "o a 6", "oâ", "o a <â"},
    {kVni, "e o 6", "êo", "e o <<êo"},
    {kVni, "o 7", "ơ", "o <ơ"},
    {kVni, "a 7", "a7", "a 7"},
    {kVni, "u o 7", "ươ", "u o <<ươ"},
    {kVni, "a 8", "ă", "a <ă"},
    {kVni, "o 8", "o8", "o 8"},
    {kVni, "d 9", "đ", "d <đ"},
    {kVni, "d 9 9", "d9", "d <đ <d9"},
    {kVni, "a 1 1", "a1", "a <á <a1"},
    {kVni, "a 1 2", "à", "a <á <à"},
    {kVni, "a 1 0", "a", "a <á <a"},
    {kVni, "a 0", "a0", "a 0"},
    {kVni, "t i e 6 n g 1", "tiếng", "t i e <ê n g <<<ếng"},
    {kVni, "n g u o i 7 2", "người", "n g u o i <<<ươi <<ời"},
    {kVni, "h o a 1", "hoá", "h o a <á"},
    {kVni, "m u a 1", "múa", "m u a <<úa"},
    {kVni, "t h u y 1", "thuý", "t h u y <ý"},
    {kVni, "t o a n 1", "toán", "t o a n <<án"},
    {kVni, "k h u y e 6 n 1", "khuyến", "k h u y e <ê n <<ến"},
    {kVni, "n g o a i 1", "ngoái", "n g o a i <<ái"},
    {kVni, "g i a 1", "giá", "g i a <á"},
    {kVni, "q u a 1", "quá", "q u a <á"},
    {kVni, "g i 1", "gí", "g i <í"},
    {kVni, "o i 1", "ói", "o i <<ói"},
    {kVni, "g i 2 a", "già", "g i <ì <ià"},
    {kVni, "t o 2 a n", "toàn", "t o <ò <oà n"},
    // A VNI digit that changes nothing is part of the word; Telex letters are plain letters.
    {kVni, "d 1 9", "đ1", "d 1 <<đ1"},
    {kVni, "d ٣ 9", "đ٣", "d ٣ <<đ٣"},
    {kVni, "a s w", "asw", "a s w"},

    // Typing off: every key as it is.
    {kOff, "a s", "as", "a s"},
    {kOff, "w w", "ww", "w w"},
};

TEST(VietnameseTransform, TypesEveryExample) {
  for (const Example& example : kExamples) {
    SCOPED_TRACE(example.keys);
    VietnameseWordBuffer buffer;
    std::u32string screen;
    std::vector<std::string> outputs;
    for (const std::string& key : split(example.keys)) {
      std::u32string c = decode(key);
      ASSERT_EQ(c.size(), 1u) << "one character per key: " << key;
      TypingOutput out = vietnamese_transform(buffer, c[0], example.method);
      outputs.push_back(render(out));
      show_on_screen(screen, out);
    }
    EXPECT_EQ(encode(screen), example.screen);
    EXPECT_EQ(outputs, split(example.outputs));
  }
}

TEST(VietnameseTransform, SeventeenthLetterEmptiesTheWord) {
  VietnameseWordBuffer buffer;
  for (int i = 0; i < 16; ++i) vietnamese_transform(buffer, U'b', kTelex);
  EXPECT_EQ(buffer.chars.size(), 16u);
  EXPECT_EQ(vietnamese_transform(buffer, U'c', kTelex), (TypingOutput{"c", 0}));
  EXPECT_TRUE(buffer.chars.empty());
}

TEST(VietnameseTransform, WordEndsWhereTheKeyIsNotPartOfAWord) {
  for (TypingMethod method : {kTelex, kVni, kOff}) {
    VietnameseWordBuffer buffer{U"ư", true};
    EXPECT_EQ(vietnamese_transform(buffer, U' ', method), (TypingOutput{" ", 0}));
    EXPECT_TRUE(buffer.chars.empty());
    EXPECT_FALSE(buffer.lone_w_horn);
  }
}

TEST(TypingDiff, DeletesBackToTheCommonPrefix) {
  EXPECT_EQ(typing_diff(U"tiêng", U"tiếng"), (TypingOutput{"ếng", 3}));
  EXPECT_EQ(typing_diff(U"ab", U""), (TypingOutput{"", 2}));
  EXPECT_EQ(typing_diff(U"", U"xy"), (TypingOutput{"xy", 0}));
  EXPECT_EQ(typing_diff(U"việt", U"việt"), (TypingOutput{"", 0}));
}

// Whatever is typed, the phone's screen ends with the word the engine holds, and no answer deletes more
// than the word it rewrites.
TEST(VietnameseTransform, ScreenAlwaysEndsWithTheWord) {
  std::u32string pool = U"aaaeeeiooouuuyywwwdddsfrxjzqgnhtcmAEOUWDSQG0123456789 .,-đĐƯж٣½";
  for (const auto& row : kVowelTable) pool.append(row.begin(), row.end());
  std::mt19937 random(20240611);
  std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
  std::uniform_int_distribution<int> length(1, 40);
  std::uniform_int_distribution<int> method_pick(0, 2);
  // Telex, VNI, and a method that changes from key to key (the user may switch mid-word).
  for (int run = 0; run < 3; ++run) {
    for (int sequence = 0; sequence < 3000; ++sequence) {
      VietnameseWordBuffer buffer;
      std::u32string screen;
      std::u32string keys;
      for (int n = length(random); n > 0; --n) {
        char32_t c = pool[pick(random)];
        keys.push_back(c);
        TypingMethod method = run == 0   ? kTelex
                              : run == 1 ? kVni
                                         : static_cast<TypingMethod>(method_pick(random));
        const std::size_t word_before = buffer.chars.size();
        TypingOutput out = vietnamese_transform(buffer, c, method);
        ASSERT_LE(out.backspaces, word_before) << encode(keys);
        show_on_screen(screen, out);
        ASSERT_GE(screen.size(), buffer.chars.size()) << encode(keys);
        ASSERT_EQ(encode(screen.substr(screen.size() - buffer.chars.size())), encode(buffer.chars))
            << encode(keys);
      }
    }
  }
}

}  // namespace
}  // namespace hv::vietnamese
