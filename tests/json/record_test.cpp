// Reading records on the three paths: from text, from a parsed value (control link), from a command argument.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "json/record.h"

namespace hv::json {
namespace {

// The record names differ from the JSON keys, as in vietnameseMode. edge_drag_drop starts true.
struct Config {
  bool enabled = false;
  std::string edge;
  float sensitivity = 0;
  std::string vietnamese_mode;
  std::optional<std::string> target_device_id;
  bool edge_drag_drop = true;
  std::map<std::string, std::string> device_edges;
};

// In array form this table is read by position. The four required fields and targetDeviceId must
// be present there, since four elements fail but five with a null pass. The two defaulted fields
// may be left off.
constexpr Field<Config> kConfigFields[] = {
    field<&Config::enabled>("enabled"),
    field<&Config::edge>("edge"),
    field<&Config::sensitivity>("sensitivity"),
    field<&Config::vietnamese_mode>("vietnameseMode"),
    optional_field<&Config::target_device_id>("targetDeviceId"),
    default_field<&Config::edge_drag_drop>("edgeDragDrop", [](Config& c) { c.edge_drag_drop = true; }),
    default_field<&Config::device_edges>("deviceEdges"),
};
// "struct InputConfig" appears in both type errors and length errors.
constexpr Record<Config> kConfig{"struct InputConfig", kConfigFields};

bool read_into(Source& s, Config& c) {
  return read_record(s, kConfig, c);
}

// Every field is defaulted, so a document can test one width at a time and leave out the rest.
struct Numbers {
  std::uint64_t u64 = 0;
  std::int64_t i64 = 0;
  std::uint32_t u32 = 0;
  std::uint8_t u8 = 0;
  float f32 = 0;
};

constexpr Field<Numbers> kNumbersFields[] = {
    default_field<&Numbers::u64>("u64"), default_field<&Numbers::i64>("i64"),
    default_field<&Numbers::u32>("u32"), default_field<&Numbers::u8>("u8"),
    default_field<&Numbers::f32>("f32"),
};
constexpr Record<Numbers> kNumbers{"struct Numbers", kNumbersFields};

bool read_into(Source& s, Numbers& n) {
  return read_record(s, kNumbers, n);
}

// Holds only the four required keys.
const char* const kMinimal = R"({"enabled":true,"edge":"left","sensitivity":2,"vietnameseMode":"vni"})";

// The three ways in, each with its own texts for the same faults.
enum class Path { Text, Wire, Argument };

// Text reads straight from the characters. The other two paths parse first: Argument keeps the
// last of repeated keys and reports long arrays as "fewer elements", while Wire keeps repeats and
// reports them "in sequence". Parse errors are passed on unchanged, positions included.
Result<Config> read_config(Path path, const std::string& text) {
  if (path == Path::Text) return from_text<Config>(text);
  auto v = parse(text, {.duplicates = path == Path::Argument ? Duplicates::LastWins : Duplicates::Keep});
  if (!v) return std::unexpected(v.error());
  return from_value<Config>(
      *v, {.long_array = path == Path::Wire ? LongArray::InSequence : LongArray::FewerElements});
}

struct PathCase {
  std::string text;
  std::string text_error;  // each empty: reads
  std::string wire_error;
  std::string argument_error;
};

// Worked differences between the paths. A repeated "edge" fails on Text and Wire but passes on
// Argument. A repeated unknown "x" passes everywhere. Eight array elements become trailing
// characters at column 32 on Text and two different length messages on the other paths.
TEST(ReadRecord, ErrorTableOnEveryPath) {
  const PathCase cases[] = {
      {kMinimal, "", "", ""},
      {R"({"enabled":true,"edge":"a","vietnameseMode":"v"})",
       "missing field `sensitivity` at line 1 column 48", "missing field `sensitivity`",
       "missing field `sensitivity`"},
      {R"({"edge":"a","edge":"a","enabled":true,"sensitivity":1,"vietnameseMode":"v"})",
       "duplicate field `edge` at line 1 column 18", "duplicate field `edge`", ""},
      {R"({"x":[1,{"y":null}],"enabled":true,"x":2,"edge":"a","sensitivity":1,"vietnameseMode":"v"})", "", "",
       ""},
      {R"(["true"])", "invalid type: string \"true\", expected a boolean at line 1 column 7",
       "invalid type: string \"true\", expected a boolean",
       "invalid type: string \"true\", expected a boolean"},
      {R"([true,"a",1.5,"v",null])", "", "", ""},
      {R"([true,"a",1.5,"v"])",
       "invalid length 4, expected struct InputConfig with 7 elements at line 1 column 18",
       "invalid length 4, expected struct InputConfig with 7 elements",
       "invalid length 4, expected struct InputConfig with 7 elements"},
      {R"([true,"a",1.5,"v",null,true,{},7])", "trailing characters at line 1 column 32",
       "invalid length 8, expected 7 elements in sequence",
       "invalid length 8, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct InputConfig at line 1 column 3",
       "invalid type: string \"x\", expected struct InputConfig",
       "invalid type: string \"x\", expected struct InputConfig"},
      {"5", "invalid type: integer `5`, expected struct InputConfig at line 1 column 1",
       "invalid type: integer `5`, expected struct InputConfig",
       "invalid type: integer `5`, expected struct InputConfig"},
      {R"({"enabled":null})", "invalid type: null, expected a boolean at line 1 column 15",
       "invalid type: null, expected a boolean", "invalid type: null, expected a boolean"},
      {R"({"enabled":true,"edge":{},"sensitivity":1})",
       "invalid type: map, expected a string at line 1 column 23", "invalid type: map, expected a string",
       "invalid type: map, expected a string"},
      {R"({"sensitivity":"1"})", "invalid type: string \"1\", expected f32 at line 1 column 18",
       "invalid type: string \"1\", expected f32", "invalid type: string \"1\", expected f32"},
      {R"({"deviceEdges":{"p":1}})", "invalid type: integer `1`, expected a string at line 1 column 21",
       "invalid type: integer `1`, expected a string", "invalid type: integer `1`, expected a string"},
      // From text the first fault in reading order wins; a parsed value fails on the syntax first.
      {R"({"enabled":1,"edge":[})", "invalid type: integer `1`, expected a boolean at line 1 column 12",
       "expected value at line 1 column 22", "expected value at line 1 column 22"},
      {std::string(kMinimal) + " x", "trailing characters at line 1 column 71",
       "trailing characters at line 1 column 71", "trailing characters at line 1 column 71"},
  };
  for (const auto& c : cases) {
    const std::pair<Path, const std::string*> paths[] = {
        {Path::Text, &c.text_error}, {Path::Wire, &c.wire_error}, {Path::Argument, &c.argument_error}};
    for (const auto& [path, expected] : paths) {
      auto r = read_config(path, c.text);
      if (expected->empty()) {
        EXPECT_TRUE(r) << c.text << " path " << int(path) << ": " << r.error().text();
      } else {
        ASSERT_FALSE(r) << c.text << " path " << int(path);
        EXPECT_EQ(r.error().text(), *expected) << c.text << " path " << int(path);
      }
    }
  }
}

// On every path the absent targetDeviceId stays empty, edgeDragDrop comes back true from its
// setter, and deviceEdges stays empty.
TEST(ReadRecord, AbsentFieldsTakeNoneOrTheirDefaults) {
  for (Path path : {Path::Text, Path::Wire, Path::Argument}) {
    auto c = read_config(path, kMinimal);
    ASSERT_TRUE(c) << c.error().text();
    EXPECT_TRUE(c->enabled);
    EXPECT_EQ(c->edge, "left");
    EXPECT_EQ(c->sensitivity, 2.0f);
    EXPECT_FALSE(c->target_device_id);
    EXPECT_TRUE(c->edge_drag_drop);
    EXPECT_TRUE(c->device_edges.empty());
  }
}

// Record fields reject repeats, but a map field takes every entry in order, even on Wire. The
// later "p" therefore overwrites the first one and "p" ends as "right".
TEST(ReadRecord, MapsKeepTheLastValueOfARepeatedKey) {
  const std::string text =
      R"({"enabled":true,"edge":"a","sensitivity":1,"vietnameseMode":"v","targetDeviceId":"t",)"
      R"("deviceEdges":{"p":"left","q":"top","p":"right"}})";
  for (Path path : {Path::Text, Path::Wire, Path::Argument}) {
    auto c = read_config(path, text);
    ASSERT_TRUE(c) << c.error().text();
    EXPECT_EQ(c->target_device_id, "t");
    EXPECT_EQ(c->device_edges, (std::map<std::string, std::string>{{"p", "right"}, {"q", "top"}}));
  }
}

// With LastWins the repeat is removed at parse time, so the record only ever sees "edge" with the
// value "b".
TEST(ReadRecord, ArgumentPathKeepsTheLastOfARepeatedRecognisedKey) {
  auto c = read_config(Path::Argument,
                       R"({"enabled":true,"edge":"a","edge":"b","sensitivity":1,"vietnameseMode":"v"})");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->edge, "b");
}

struct NumberCase {
  std::string json;
  std::string error;  // empty: reads
};

// The bounds are exact: the u64 maximum and the i64 minimum read, and one past either fails as an
// invalid value that quotes the number's text. "-0" reads as a u64. A fraction or exponent is a
// type error even when the value is whole, as with 1.0 and 1e3. The Text path compares only the
// message because it also adds a position.
TEST(ReadRecord, IntegerFieldsTable) {
  const NumberCase cases[] = {
      {R"({"u64":18446744073709551615,"i64":-9223372036854775808,"u32":4294967295,"u8":255})", ""},
      {R"({"u64":-0})", ""},
      {R"({"u64":18446744073709551616})", "invalid value: integer `18446744073709551616`, expected u64"},
      {R"({"u64":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"i64":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"i64":-9223372036854775809})", "invalid value: integer `-9223372036854775809`, expected i64"},
      {R"({"u32":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"u8":256})", "invalid value: integer `256`, expected u8"},
      {R"({"i64":1.0})", "invalid type: floating point `1.0`, expected i64"},
      {R"({"i64":1e3})", "invalid type: floating point `1e3`, expected i64"},
      {R"({"u32":true})", "invalid type: boolean `true`, expected u32"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.json);
    ASSERT_TRUE(v);
    auto r = from_value<Numbers>(*v);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.json << ": " << r.error().text();
    } else {
      ASSERT_FALSE(r) << c.json;
      EXPECT_EQ(r.error().text(), c.error);
    }
    auto t = from_text<Numbers>(c.json);
    EXPECT_EQ(bool(t), c.error.empty()) << c.json;
    if (!t) {
      EXPECT_EQ(t.error().message, c.error);
    }
  }
  auto limits = from_text<Numbers>(cases[0].json);
  ASSERT_TRUE(limits);
  // Checks that the edge values are stored exactly and not merely accepted.
  EXPECT_EQ(limits->u64, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(limits->i64, std::numeric_limits<std::int64_t>::min());
}

// Any number literal becomes the nearest float. Overflow, even with a huge exponent, gives
// infinity rather than an error, and underflow gives zero. 1e-45 rounds up to the smallest
// denormal, while 1e-46 rounds down to zero.
TEST(ReadRecord, FloatFieldsTakeTheNearestFloatOfAnyNumber) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::pair<const char*, float> cases[] = {
      {"2", 2.0f},
      {"1.2", 1.2f},
      {"-0.5e1", -5.0f},
      // Just above the halfway point between 1 and the next float: rounding through double would give 1.
      {"1.0000000596046447753906250001", 1.00000011920928955078125f},
      {"3.4028235e38", std::numeric_limits<float>::max()},
      {"1e39", inf},
      {"-1e39", -inf},
      {"1e400", inf},
      {"123456789e999999999999999999", inf},
      {"1e-46", 0.0f},
      {"1e-45", std::numeric_limits<float>::denorm_min()},
      {"0.000000000000000000000000000000000000000000000000001", 0.0f},
  };
  for (const auto& [literal, expected] : cases) {
    auto r = from_text<Numbers>(std::string(R"({"f32":)") + literal + "}");
    ASSERT_TRUE(r) << literal << ": " << r.error().text();
    EXPECT_EQ(r->f32, expected) << literal;
  }
  // -1e-50 underflows to a zero that keeps its sign. EXPECT_EQ alone passes for -0 and +0 alike,
  // so signbit checks the sign.
  auto negative_zero = from_text<Numbers>(R"({"f32":-1e-50})");
  ASSERT_TRUE(negative_zero);
  EXPECT_EQ(negative_zero->f32, 0.0f);
  EXPECT_TRUE(std::signbit(negative_zero->f32));
}

// A tagged message's fields follow the tag in the array form, so they are read from the elements after it.
struct Ping {
  std::int64_t ts = 0;
};
constexpr Field<Ping> kPingFields[] = {field<&Ping::ts>("ts")};
// The length error quotes this name and uses the singular "element" for a one-field record.
constexpr Record<Ping> kPing{"struct variant WireMessage::Ping", kPingFields};
bool read_into(Source& s, Ping& p) {
  return read_record(s, kPing, p);
}

struct Stop {};
// A record with no fields reads from an empty remainder and fails on any extra element.
constexpr Record<Stop> kStop{"struct variant WireMessage::Stop", {}};
bool read_into(Source& s, Stop& p) {
  return read_record(s, kStop, p);
}

// subspan(1) skips the tag, so lengths count only the elements after it. EXPECT_TRUE is used here
// because gtest's ASSERT macros need a function returning void.
template <class T>
Result<T> read_after_tag(const std::string& text) {
  auto v = parse(text);
  EXPECT_TRUE(v);
  ValueSource s(std::span<const Value>(v->as_array()).subspan(1), {.long_array = LongArray::InSequence});
  T out{};
  if (!read_into(s, out)) return std::unexpected(s.error());
  return out;
}

// ["ping"] leaves 0 elements where 1 is needed. ["ping",5,6] leaves 2 and fails with the sequence
// wording.
TEST(ReadRecord, FieldsAfterATagUseTheSequenceTexts) {
  auto ok = read_after_tag<Ping>(R"(["ping",5])");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->ts, 5);
  EXPECT_EQ(read_after_tag<Ping>(R"(["ping"])").error().text(),
            "invalid length 0, expected struct variant WireMessage::Ping with 1 element");
  EXPECT_EQ(read_after_tag<Ping>(R"(["ping",5,6])").error().text(),
            "invalid length 2, expected 1 element in sequence");
  EXPECT_TRUE(read_after_tag<Stop>(R"(["stop"])"));
  EXPECT_EQ(read_after_tag<Stop>(R"(["stop",1])").error().text(),
            "invalid length 1, expected 0 elements in sequence");
}

TEST(ReadRecord, MovingOutOfAValueKeepsLongStrings) {
  const std::string big(1 << 20, 'z');
  auto v = parse(R"({"enabled":true,"edge":")" + big + R"(","sensitivity":1,"vietnameseMode":"v"})");
  ASSERT_TRUE(v);
  // Passing the parsed value as an rvalue still yields the full 1 MiB text.
  auto c = from_value<Config>(std::move(*v));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->edge, big);
}

TEST(ReadRecord, RecordsNestInsideValuesAndTextUpToTheDepthLimit) {
  // A record at depth 127 still reads; nested one deeper it fails as any JSON would.
  std::string inner = kMinimal;
  auto wrap = [](int levels, const std::string& s) {
    return std::string(levels, '[') + s + std::string(levels, ']');
  };
  // A record two arrays deep reads directly from text into nested vectors.
  auto ok = from_text<std::vector<std::vector<Config>>>(wrap(2, inner));
  EXPECT_TRUE(ok) << ok.error().text();
  // Wrapping in 127 arrays puts the object at level 128, one past the limit.
  auto deep = from_text<Value>(wrap(127, inner));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "recursion limit exceeded");
}

}  // namespace
}  // namespace hv::json
