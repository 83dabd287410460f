/*
 * Checks PcControl against a recording synthesizer and a counting locker. Each case builds a fresh
 * PcFixture, calls one PcControl method, then either compares the newest batch of synthesized
 * records with the expected list or checks that no batch was sent. The answers come in three
 * kinds: an empty answer means nothing was attempted, true means the batch went out, and false
 * means the synthesizer refused it because its accept flag was cleared. keys() builds the expected
 * key records, so macro cases only list codes and directions.
 */
#include "input/pc_control.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/fake_input_platform.h"

namespace hv::input {
namespace {

using platform::SynthKey;
using platform::SynthMotion;
using platform::SynthRecord;
using platform::SynthUnit;
using platform::SynthWheel;

// Members are initialized in declaration order, so synth and locker are already constructed when
// pc is built from them.
struct PcFixture {
  testing::RecordingSynthesizer synth;
  testing::CountingLocker locker;
  PcControl pc{synth, locker};

  // Returns a copy of the newest batch. It is meaningful only after a call has produced at least
  // one batch, because back() on an empty list has no element to return.
  std::vector<SynthRecord> last() { return synth.batches().back(); }
};

// Keeps the pairs in the given order and fills the extended flag with the same is_extended_key the
// tests check below. For example, {{91, true}} becomes SynthKey{91, true, true}.
std::vector<SynthRecord> keys(std::initializer_list<std::pair<std::uint16_t, bool>> presses) {
  std::vector<SynthRecord> out;
  for (auto [vk, down] : presses) out.push_back(SynthKey{vk, down, is_extended_key(vk)});
  return out;
}

TEST(PcControl, PointerRemaindersCarryOver) {
  struct Step {
    float dx;
    std::optional<std::int32_t> sent;
  };
  const std::vector<std::vector<Step>> runs = {
      {{0.4f, std::nullopt}, {0.4f, std::nullopt}, {0.4f, 1}, {0.7f, std::nullopt}, {0.1f, 1}},
      {{-1.5f, -1}, {-0.6f, -1}, {0.05f, std::nullopt}},
  };
  for (const auto& run : runs) {
    PcFixture f;
    for (const auto& step : run) {
      // Records the batch count so a step that expects no motion can prove it added no batch.
      const auto before = f.synth.batches().size();
      const auto answer = f.pc.move_pointer(step.dx, 0.0f);
      EXPECT_EQ(answer.has_value(), step.sent.has_value());
      if (!step.sent) {
        EXPECT_EQ(f.synth.batches().size(), before);
        continue;
      }
      EXPECT_EQ(f.last(), (std::vector<SynthRecord>{SynthMotion{*step.sent, 0}}));
    }
  }
  // Non-finite deltas give an empty answer. A valid move that the synthesizer refuses gives an
  // answer that holds false.
  PcFixture f;
  EXPECT_FALSE(f.pc.move_pointer(NAN, 1.0f));
  EXPECT_FALSE(f.pc.move_pointer(INFINITY, 1.0f));
  f.synth.accept = false;
  EXPECT_EQ(f.pc.move_pointer(2.0f, 0.0f), false);
}

// "middle" maps to SynthButton::middle, while "x1" is not accepted and gives an empty answer.
TEST(PcControl, ButtonsAndScrolls) {
  PcFixture f;
  EXPECT_EQ(f.pc.press_button("middle", true), true);
  EXPECT_EQ(f.last(),
            (std::vector<SynthRecord>{platform::SynthButtonPress{platform::SynthButton::middle, true}}));
  EXPECT_FALSE(f.pc.press_button("x1", true));

  struct Case {
    float dx, dy;
    std::vector<SynthRecord> records;
  };
  // Each expected entry comes straight from the cases. 0.5 sends nothing, 0.6 sends 1 and -2.5
  // sends -3. Values are not scaled, so 120 stays 120. The vertical record (first field false)
  // comes before the horizontal one. 3e10 is clamped to the largest int32.
  const Case cases[] = {
      {0.0f, 0.5f, {}},
      {0.0f, 0.6f, {SynthWheel{false, 1}}},
      {0.0f, -2.5f, {SynthWheel{false, -3}}},
      {120.0f, -240.0f, {SynthWheel{false, -240}, SynthWheel{true, 120}}},
      {3e10f, 0.0f, {SynthWheel{true, 2147483647}}},
  };
  // A case with no records must give an empty answer and leave the synthesizer with no batches at
  // all.
  for (const auto& c : cases) {
    PcFixture g;
    const auto answer = g.pc.turn_wheel(c.dx, c.dy);
    if (c.records.empty()) {
      EXPECT_FALSE(answer);
      EXPECT_TRUE(g.synth.batches().empty());
    } else {
      EXPECT_EQ(answer, true);
      EXPECT_EQ(g.last(), c.records);
    }
  }
}

// The whole string must arrive as one batch, with every UTF-16 unit pressed and then released. In
// the ill-formed cases a cut-short prefix of a valid sequence becomes a single U+FFFD. Bytes that
// cannot begin or continue any valid sequence each get their own U+FFFD, which gives three, four
// and two of them in the other cases.
TEST(PcControl, TextGoesAsUtf16UnitsInOneBatch) {
  struct Case {
    const char* name;
    std::string text;
    std::u16string units;
  };
  const Case cases[] = {
      {"one to four bytes", "aé😀", u"aé\xD83D\xDE00"},
      // an ill-formed sequence is one U+FFFD, never a lone surrogate or a made-up pair
      {"encoded surrogate", "\xED\xA0\x80", u"\xFFFD\xFFFD\xFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD"},
      {"overlong nul", "\xC0\x80", u"\xFFFD\xFFFD"},
      {"cut short", "a\xF0\x9F\x98", u"a\xFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PcFixture f;
    EXPECT_EQ(f.pc.type_text(c.text), true);
    ASSERT_EQ(f.synth.batches().size(), 1u);
    std::vector<SynthRecord> expected;
    // Each unit becomes two records, so the emoji's surrogate pair alone adds four.
    for (char16_t unit : c.units) {
      expected.push_back(SynthUnit{unit, true});
      expected.push_back(SynthUnit{unit, false});
    }
    EXPECT_EQ(f.last(), expected);
  }
  // Empty text has nothing to type and gives an empty answer rather than an empty batch.
  PcFixture f;
  EXPECT_FALSE(f.pc.type_text(""));
}

// Each id must produce exactly one batch. Held keys go down first and come back up in reverse
// order, as in the three-key screenshot sequence.
TEST(PcControl, BuiltinMacros) {
  struct Case {
    std::string id;
    std::vector<SynthRecord> records;
  };
  const Case cases[] = {
      {"copy", keys({{17, true}, {67, true}, {67, false}, {17, false}})},
      {"paste", keys({{17, true}, {86, true}, {86, false}, {17, false}})},
      {"undo", keys({{17, true}, {90, true}, {90, false}, {17, false}})},
      {"enter", keys({{13, true}, {13, false}})},
      {"backspace", keys({{8, true}, {8, false}})},
      {"alt_tab", keys({{18, true}, {9, true}, {9, false}, {18, false}})},
      {"vol_up", keys({{175, true}, {175, false}})},
      {"vol_down", keys({{174, true}, {174, false}})},
      {"vol_mute", keys({{173, true}, {173, false}})},
      {"media_play_pause", keys({{179, true}, {179, false}})},
      {"media_next", keys({{176, true}, {176, false}})},
      {"media_prev", keys({{177, true}, {177, false}})},
      {"slide_start", keys({{116, true}, {116, false}})},
      {"slide_next", keys({{39, true}, {39, false}})},
      {"slide_prev", keys({{37, true}, {37, false}})},
      {"slide_exit", keys({{27, true}, {27, false}})},
      {"screenshot", keys({{91, true}, {16, true}, {83, true}, {83, false}, {16, false}, {91, false}})},
      {"show_desktop", keys({{91, true}, {68, true}, {68, false}, {91, false}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    PcFixture f;
    EXPECT_EQ(f.pc.run_builtin_macro(c.id), true);
    ASSERT_EQ(f.synth.batches().size(), 1u);
    EXPECT_EQ(f.last(), c.records);
  }
  // The Windows keys and the arrows go with the extended flag.
  EXPECT_TRUE(std::get<SynthKey>(keys({{91, true}})[0]).extended);
  EXPECT_TRUE(std::get<SynthKey>(keys({{39, true}})[0]).extended);
  EXPECT_FALSE(std::get<SynthKey>(keys({{16, true}})[0]).extended);

  PcFixture f;
  // lock_pc goes through the locker and sends no keys, so it gives an empty answer while the lock
  // count rises to one.
  EXPECT_FALSE(f.pc.run_builtin_macro("lock_pc"));  // the flag is left as it is
  EXPECT_EQ(f.locker.locks, 1);
  // Ids are matched exactly, so "Copy" is not accepted and, together with the lock above, no batch
  // was ever sent.
  EXPECT_FALSE(f.pc.run_builtin_macro("Copy"));
  EXPECT_TRUE(f.synth.batches().empty());
  // A known id that the synthesizer refuses gives an answer holding false.
  f.synth.accept = false;
  EXPECT_EQ(f.pc.run_builtin_macro("copy"), false);
}

// The table shows how names are read. They are trimmed and case-insensitive, so "Ctrl" and " shift
// " both work. Modifiers are pressed in order and released in reverse. Only the first ordinary key
// is sent, so "b" is dropped after "a", and unknown names such as "nonsense" and "f13" are
// skipped. lock_pc locks only when it is the sole name, in any case. " lock_pc" with its leading
// space does not lock, and next to "a" it is simply ignored.
TEST(PcControl, CustomMacros) {
  struct Case {
    std::vector<std::string> names;
    std::vector<SynthRecord> records;
    int locks;
  };
  const Case cases[] = {
      {{"Ctrl", " shift ", "t"},
       keys({{17, true}, {16, true}, {84, true}, {84, false}, {16, false}, {17, false}}),
       0},
      {{"ctrl", "a", "b"}, keys({{17, true}, {65, true}, {65, false}, {17, false}}), 0},
      {{"shift"}, keys({{16, true}, {16, false}}), 0},
      {{"lock_pc"}, {}, 1},
      {{"LOCK_PC"}, {}, 1},
      {{" lock_pc"}, {}, 0},
      {{"lock_pc", "a"}, keys({{65, true}, {65, false}}), 0},
      {{"win", "pgdn"}, keys({{91, true}, {34, true}, {34, false}, {91, false}}), 0},
      {{"f12"}, keys({{123, true}, {123, false}}), 0},
      {{"F9", "nonsense"}, keys({{120, true}, {120, false}}), 0},
      {{"\\"}, keys({{220, true}, {220, false}}), 0},
      {{"7"}, keys({{55, true}, {55, false}}), 0},
      {{"nonsense", "f13"}, {}, 0},
  };
  for (const auto& c : cases) {
    // The trace names each case by its first name so a failing row can be found.
    SCOPED_TRACE(c.names.front());
    PcFixture f;
    const auto answer = f.pc.run_custom_macro(c.names);
    EXPECT_EQ(f.locker.locks, c.locks);
    if (c.records.empty()) {
      EXPECT_FALSE(answer);
      EXPECT_TRUE(f.synth.batches().empty());
    } else {
      EXPECT_EQ(answer, true);
      EXPECT_EQ(f.last(), c.records);
    }
  }
}

}  // namespace
}  // namespace hv::input
