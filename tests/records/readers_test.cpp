/*
 * Tests the record readers on two paths. A command argument is parsed to a json::Value in which a
 * repeated key keeps its last value, then read by functions such as input_config_from_value.
 * Settings-file text is read straight by json::from_text. expect_errors runs each case through
 * both paths and compares exact messages; the text path adds a line and column. Other tests cover
 * defaults, lenient forms, the folder-entry array form, round trips through to_json in compact and
 * pretty styles, and how invalid_args_message wraps a reader's text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/record.h"
#include "json/value.h"
#include "json_text.h"
#include "records/command_args.h"
#include "records/json/clipboard_item_json.h"
#include "records/json/custom_macro_json.h"
#include "records/json/google_account_json.h"
#include "records/json/input_config_json.h"
#include "records/json/remote_fs_json.h"

namespace hv::records {
namespace {

using testing::to_json;

// A command argument as the router hands it over: parsed, a repeated key keeping its last value.
json::Value argument(std::string_view text) {
  // With LastWins a repeated key parses, so a body that the text path refuses as a duplicate can
  // be accepted on this path.
  auto value = json::parse(text, {.duplicates = json::Duplicates::LastWins});
  // A body that does not parse is reported, but the function still returns a default Value, and
  // the reader under test then refuses it.
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : json::Value{};
}

// The settings file reads the same declarations straight from text, with the position of the fault.
template <class T>
std::expected<T, std::string> from_settings_text(std::string_view text) {
  // from_text reads the record directly from the text. text() gives the message with the position
  // appended, which the argument path lacks.
  auto r = json::from_text<T>(text);
  if (!r) return std::unexpected(r.error().text());
  return *r;
}

// Each case is read on both paths. An empty expectation means the path reads the record.
struct ErrorCase {
  // An empty string, not null, marks acceptance on a path. expect_errors dereferences both error
  // pointers, so neither may be null.
  const char* input;
  const char* argument_error;  // command argument path: no position
  const char* text_error;      // settings file path: with position
};

// T picks the record for the text path, and from_value is the argument-path reader, so both must
// read the same record type for the comparison to mean anything.
template <class T, class FromValue>
void expect_errors(const std::vector<ErrorCase>& cases, FromValue from_value) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto by_argument = from_value(argument(c.input));
    // Dereferencing reads the first character, so an empty message means this path must accept the
    // input.
    if (*c.argument_error) {
      ASSERT_FALSE(by_argument.has_value());
      EXPECT_EQ(by_argument.error(), c.argument_error);
    } else {
      EXPECT_TRUE(by_argument.has_value()) << by_argument.error();
    }
    auto by_text = from_settings_text<T>(c.input);
    if (*c.text_error) {
      ASSERT_FALSE(by_text.has_value());
      EXPECT_EQ(by_text.error(), c.text_error);
    } else {
      EXPECT_TRUE(by_text.has_value()) << by_text.error();
    }
  }
}

TEST(InputConfigReader, RefusalsNameTheFaultOnBothPaths) {
  // Each path reports the first fault met. Reading {} finds enabled missing at column 2. For the
  // eight-element array the argument path reports the length, while the text path stops at the
  // extra eighth element, at column 40, and reports trailing characters.
  expect_errors<InputConfig>(
      {
          // the first missing key in check order, though vietnameseMode is missing too
          {R"({"enabled":true,"edge":"right"})", "missing field `sensitivity`",
           "missing field `sensitivity` at line 1 column 31"},
          {"{}", "missing field `enabled`", "missing field `enabled` at line 1 column 2"},
          // equal values do not excuse a repeated key in text; a parsed argument keeps one of them
          {R"({"enabled":true,"edge":"right","edge":"right","sensitivity":1,"vietnameseMode":"vni"})", "",
           "duplicate field `edge` at line 1 column 37"},
          {R"([true,"right",1.2,"telex"])", "invalid length 4, expected struct InputConfig with 7 elements",
           "invalid length 4, expected struct InputConfig with 7 elements at line 1 column 26"},
          {R"([true,"right",1.2,"telex",null,true,{},1])",
           "invalid length 8, expected fewer elements in array", "trailing characters at line 1 column 40"},
          {R"("right")", R"(invalid type: string "right", expected struct InputConfig)",
           R"(invalid type: string "right", expected struct InputConfig at line 1 column 7)"},
          {"null", "invalid type: null, expected struct InputConfig",
           "invalid type: null, expected struct InputConfig at line 1 column 4"},
          {R"({"enabled":null,"edge":"right","sensitivity":1,"vietnameseMode":"vni"})",
           "invalid type: null, expected a boolean",
           "invalid type: null, expected a boolean at line 1 column 15"},
          {R"({"enabled":true,"edge":5,"sensitivity":1,"vietnameseMode":"vni"})",
           "invalid type: integer `5`, expected a string",
           "invalid type: integer `5`, expected a string at line 1 column 24"},
          {R"({"enabled":true,"edge":"r","sensitivity":"1.2","vietnameseMode":"vni"})",
           R"(invalid type: string "1.2", expected f32)",
           R"(invalid type: string "1.2", expected f32 at line 1 column 46)"},
          // edgeDragDrop has a default for when it is absent, not for null
          {R"({"enabled":true,"edge":"r","sensitivity":1,"vietnameseMode":"v","edgeDragDrop":null})",
           "invalid type: null, expected a boolean",
           "invalid type: null, expected a boolean at line 1 column 83"},
          {R"({"enabled":true,"edge":"r","sensitivity":1,"vietnameseMode":"v","deviceEdges":{"p":1}})",
           "invalid type: integer `1`, expected a string",
           "invalid type: integer `1`, expected a string at line 1 column 84"},
          {R"({"enabled":true,"edge":"r","sensitivity":1,"vietnameseMode":"v","deviceEdges":[]})",
           "invalid type: sequence, expected a map",
           "invalid type: sequence, expected a map at line 1 column 78"},
      },
      input_config_from_value);
}

// Keys that are left out take defaults: targetDeviceId none, edgeDragDrop true, deviceEdges empty.
// Every input must read equal on both paths.
TEST(InputConfigReader, ReadsDefaultsAndLenientForms) {
  const InputConfig defaults_filled{.enabled = true,
                                    .edge = "right",
                                    .sensitivity = 1.2f,
                                    .vietnamese_mode = "telex",
                                    .target_device_id = std::nullopt,
                                    .edge_drag_drop = true,
                                    .device_edges = {}};
  // Each expected value starts from defaults_filled and changes only the fields its input sets.
  InputConfig with_everything = defaults_filled;
  with_everything.target_device_id = "phone-1";
  with_everything.edge_drag_drop = false;
  with_everything.device_edges = {{"phone-1", "left"}};
  InputConfig with_two = defaults_filled;
  with_two.sensitivity = 2.0f;

  // In the array form, the repeated "phone-1" inside deviceEdges is accepted on the text path as
  // well, with "left" kept, although a repeated record field is refused there.
  struct Case {
    const char* input;
    InputConfig expected;
  } cases[] = {
      {R"({"enabled":true,"edge":"right","sensitivity":1.2,"vietnameseMode":"telex"})", defaults_filled},
      {R"({"extra":[1,{"a":null}],"enabled":true,"edge":"right","sensitivity":1.2,"vietnameseMode":"telex",)"
       R"("targetDeviceId":null})",
       defaults_filled},
      {R"([true,"right",1.2,"telex",null])", defaults_filled},
      // an integer sensitivity reads as that float
      {R"({"enabled":true,"edge":"right","sensitivity":2,"vietnameseMode":"telex"})", with_two},
      {R"([true,"right",1.2,"telex","phone-1",false,{"phone-1":"top","phone-1":"left"}])", with_everything},
      {R"({"deviceEdges":{"phone-1":"left"},"edgeDragDrop":false,"targetDeviceId":"phone-1",)"
       R"("vietnameseMode":"telex","sensitivity":1.2,"edge":"right","enabled":true})",
       with_everything},
  };
  // Unlike expect_errors, both paths must accept the input and give the same record.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto by_argument = input_config_from_value(argument(c.input));
    ASSERT_TRUE(by_argument.has_value()) << by_argument.error();
    EXPECT_EQ(*by_argument, c.expected);
    auto by_text = from_settings_text<InputConfig>(c.input);
    ASSERT_TRUE(by_text.has_value()) << by_text.error();
    EXPECT_EQ(*by_text, c.expected);
  }
}

// In the array form, five elements are required. A six-element array is refused by length on the
// argument path, while the text path stops at the sixth element, at column 21.
TEST(CustomMacroReader, RefusalsNameTheFaultOnBothPaths) {
  expect_errors<CustomMacro>(
      {
          {R"({"id":"a","label":"b","icon":"c","keys":[]})", "missing field `color`",
           "missing field `color` at line 1 column 43"},
          {R"(["a","b","c","d"])", "invalid length 4, expected struct CustomMacro with 5 elements",
           "invalid length 4, expected struct CustomMacro with 5 elements at line 1 column 17"},
          {R"(["a","b","c","d",[],"x"])", "invalid length 6, expected fewer elements in array",
           "trailing characters at line 1 column 21"},
          {R"({"id":"a","label":"b","icon":"c","color":"d","keys":"ctrl"})",
           R"(invalid type: string "ctrl", expected a sequence)",
           R"(invalid type: string "ctrl", expected a sequence at line 1 column 58)"},
          {R"({"id":"a","label":"b","icon":"c","color":"d","keys":[1]})",
           "invalid type: integer `1`, expected a string",
           "invalid type: integer `1`, expected a string at line 1 column 54"},
          {"5", "invalid type: integer `5`, expected struct CustomMacro",
           "invalid type: integer `5`, expected struct CustomMacro at line 1 column 1"},
          {R"({"id":"a","id":"a","label":"b","icon":"c","color":"d","keys":[]})", "",
           "duplicate field `id` at line 1 column 14"},
      },
      custom_macro_from_value);
}

TEST(CustomMacroReader, TakesTextsAsTheyStand) {
  // \U0001F512 is the same character as the literal emoji in the input, so equal bytes are
  // expected.
  const CustomMacro expected{.id = "", .label = " x ", .icon = "\U0001F512", .color = "red", .keys = {}};
  // An empty id and a label with spaces around it are kept as given, the unknown key "more" is
  // ignored, and spaces after commas in the array form make no difference.
  for (const char* input : {R"({"id":"","label":" x ","icon":"🔒","color":"red","keys":[],"more":{}})",
                            R"(["", " x ", "🔒", "red", []])"}) {
    auto macro = custom_macro_from_value(argument(input));
    ASSERT_TRUE(macro.has_value()) << macro.error();
    EXPECT_EQ(*macro, expected);
  }
}

// The list reader takes any mix of array and object elements, and returns the first failing
// element's message with no index added.
TEST(CustomMacroReader, ListArgumentStopsAtTheFirstBadElement) {
  auto good =
      custom_macros_from_value(argument(R"([["a","b","c","d",["x"]],{"id":"e","label":"f","icon":"g",)"
                                        R"("color":"h","keys":[]}])"));
  ASSERT_TRUE(good.has_value()) << good.error();
  EXPECT_EQ(good->size(), 2u);
  EXPECT_EQ(good->at(0).keys, std::vector<std::string>{"x"});

  // The second element lacks color and keys, and the message names only color, the first field
  // missing in check order.
  auto bad = custom_macros_from_value(argument(
      R"([{"id":"a","label":"b","icon":"c","color":"d","keys":[]},{"id":"a","label":"b","icon":"c"}])"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "missing field `color`");

  // A map where a list is expected is refused as a whole.
  auto not_a_list = custom_macros_from_value(argument("{}"));
  ASSERT_FALSE(not_a_list.has_value());
  EXPECT_EQ(not_a_list.error(), "invalid type: map, expected a sequence");
}

// The settings file's other nested records, read from text.
TEST(SettingsRecordReaders, RefusalsCarryThePosition) {
  struct Case {
    const char* input;
    std::string error;
  };
  // Partial objects fail on the first fault met, before missing fields are checked. {"width":-1}
  // reports the bad value at column 11, not a missing id. The nine-element array is one short of
  // ClipboardItem's ten and is reported at its closing bracket, column 43.
  const Case clipboard_cases[] = {
      {R"({"id":"c","kind":"text","hash":"h","timestamp":1,"sourceDevice":"PC"})",
       "missing field `pinned` at line 1 column 69"},
      {R"({"width":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 11"},
      {R"({"width":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 19"},
      {R"({"height":1.5})", "invalid type: floating point `1.5`, expected u32 at line 1 column 13"},
      {R"({"timestamp":1.0})", "invalid type: floating point `1.0`, expected i64 at line 1 column 16"},
      {R"(["c","text",null,null,null,null,"h",1,"PC"])",
       "invalid length 9, expected struct ClipboardItem with 10 elements at line 1 column 43"},
      {R"("c")", R"(invalid type: string "c", expected struct ClipboardItem at line 1 column 3)"},
  };
  for (const auto& c : clipboard_cases) {
    auto r = from_settings_text<ClipboardItem>(c.input);
    ASSERT_FALSE(r.has_value()) << c.input;
    EXPECT_EQ(r.error(), c.error) << c.input;
  }
  // GoogleAccount's array form needs seven elements. The repeated sub is refused at column 16,
  // after the second value.
  const Case account_cases[] = {
      {R"({"email":"e","name":"n","accountTag":"t","signedInAt":1})",
       "missing field `sub` at line 1 column 56"},
      {R"(["s","e","n",null,"t",null])",
       "invalid length 6, expected struct GoogleAccount with 7 elements at line 1 column 27"},
      {R"({"picture":5})", "invalid type: integer `5`, expected a string at line 1 column 12"},
      {R"({"sub":"s","sub":"s"})", "duplicate field `sub` at line 1 column 16"},
  };
  for (const auto& c : account_cases) {
    auto r = from_settings_text<GoogleAccount>(c.input);
    ASSERT_FALSE(r.has_value()) << c.input;
    EXPECT_EQ(r.error(), c.error) << c.input;
  }
}

TEST(SettingsRecordReaders, NullGivesNoneForOptionalKeys) {
  // An explicit null for optional keys such as text and width reads as none. pinned is required,
  // as the refusal above shows, so it is given here.
  auto item = from_settings_text<ClipboardItem>(
      R"({"id":"c","kind":"text","text":null,"width":null,"hash":"h","timestamp":-5,"sourceDevice":"PC","pinned":true})");
  ASSERT_TRUE(item.has_value()) << item.error();
  EXPECT_EQ(
      *item,
      (ClipboardItem{
          .id = "c", .kind = "text", .hash = "h", .timestamp = -5, .source_device = "PC", .pinned = true}));

  // In the array form, null at the fourth and sixth places reads as none, and the seventh element,
  // 7, becomes signed_in_at.
  auto account = from_settings_text<GoogleAccount>(R"(["s","e","n",null,"t",null,7])");
  ASSERT_TRUE(account.has_value()) << account.error();
  EXPECT_EQ(*account,
            (GoogleAccount{.sub = "s", .email = "e", .name = "n", .account_tag = "t", .signed_in_at = 7}));
}

// Folder entries arrive from the phone inside a parsed control-link message.
TEST(RemoteFsEntryReader, OptionalKeysMayBeLeftOffTheArrayForm) {
  // This reader uses LongArray::InSequence. Six- and seven-element arrays read, with the trailing
  // optional fields set to none. Five elements are too short, as they are elsewhere, and nine are
  // too many, reported as a sequence length.
  auto read = [](std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value.has_value());
    auto r = json::from_value<RemoteFsEntry>(*value, {.long_array = json::LongArray::InSequence});
    return r ? std::expected<RemoteFsEntry, std::string>(*r) : std::unexpected(r.error().text());
  };
  const RemoteFsEntry bare{
      .name = "a", .path = "/a", .is_dir = false, .size = 3, .modified_ms = 9, .mime = "text/plain"};
  RemoteFsEntry with_uri = bare;
  with_uri.content_uri = "content://x";

  EXPECT_EQ(read(R"(["a","/a",false,3,9,"text/plain"])"), bare);
  EXPECT_EQ(read(R"(["a","/a",false,3,9,"text/plain","content://x"])"), with_uri);
  EXPECT_EQ(read(R"({"name":"a","path":"/a","isDir":false,"size":3,"modifiedMs":9,"mime":"text/plain",)"
                 R"("contentUri":null,"thumbBase64":null,"unknown":[1]})"),
            bare);
  EXPECT_EQ(read(R"(["a","/a",false,3,9])"),
            std::unexpected(std::string("invalid length 5, expected struct RemoteFsEntry with 8 elements")));
  EXPECT_EQ(read(R"({"name":"a","path":"/a","isDir":false,"size":3,"modifiedMs":9})"),
            std::unexpected(std::string("missing field `mime`")));
  EXPECT_EQ(read(R"(["a","/a",false,-3,9,"m"])"),
            std::unexpected(std::string("invalid value: integer `-3`, expected u64")));
  EXPECT_EQ(read(R"(["a","/a",false,3,9,"m",null,null,1])"),
            std::unexpected(std::string("invalid length 9, expected 8 elements in sequence")));
}

// What is written can be read back, from the compact form (phones, front end) and the pretty one (settings).
TEST(RecordRoundTrip, WrittenRecordsReadBackEqual) {
  // The values test what the writer escapes and how it handles limits: a quote inside a map key, a
  // control character and a newline, the largest u32 and u64, the smallest i64, and Vietnamese and
  // emoji text.
  const InputConfig config{.enabled = false,
                           .edge = "top",
                           .sensitivity = 0.3f,
                           .vietnamese_mode = "vni",
                           .target_device_id = "p\"1",
                           .edge_drag_drop = false,
                           .device_edges = {{"p\"1", "left"}, {"q", "bottom"}}};
  const CustomMacro macro{
      .id = "m", .label = "Khóa PC", .icon = "\U0001F512", .color = "#ec4899", .keys = {"lock_pc"}};
  const ClipboardItem item{.id = "i",
                           .kind = "image",
                           .image_preview_base64 = "AA==",
                           .width = 4294967295u,
                           .height = 0,
                           .hash = "h",
                           .timestamp = -1,
                           .source_device = "\x01\n",
                           .pinned = true};
  const GoogleAccount account{.sub = "s",
                              .email = "e",
                              .name = "Nguyễn",
                              .account_tag = "t",
                              .refresh_token = "r",
                              .signed_in_at = 1};
  const RemoteFsEntry entry{.name = "n",
                            .path = "p",
                            .is_dir = true,
                            .size = 18446744073709551615u,
                            .modified_ms = -9223372036854775807 - 1,
                            .mime = "m",
                            .thumb_base64 = "t"};

  // Compact and pretty output must both read back on the settings text path. Only compact text
  // goes through the argument path below.
  for (auto style : {json::Style::Compact, json::Style::Pretty}) {
    EXPECT_EQ(from_settings_text<InputConfig>(to_json(config, style)), config);
    EXPECT_EQ(from_settings_text<CustomMacro>(to_json(macro, style)), macro);
    EXPECT_EQ(from_settings_text<ClipboardItem>(to_json(item, style)), item);
    EXPECT_EQ(from_settings_text<GoogleAccount>(to_json(account, style)), account);
    EXPECT_EQ(from_settings_text<RemoteFsEntry>(to_json(entry, style)), entry);
  }
  // The argument path, which parses first and then reads, must give back the same records.
  EXPECT_EQ(input_config_from_value(argument(to_json(config))), config);
  EXPECT_EQ(custom_macro_from_value(argument(to_json(macro))), macro);
}

TEST(CommandArguments, InvalidArgsMessageWrapsTheReaderText) {
  // {"enabled":true} fails on edge, the next required key in check order, so the wrapped text is
  // "missing field `edge`".
  auto error = input_config_from_value(argument(R"({"enabled":true})"));
  ASSERT_FALSE(error.has_value());
  // The argument name and the command name go around the reader's message without changing it.
  EXPECT_EQ(invalid_args_message("config", "update_input_config", error.error()),
            "invalid args `config` for command `update_input_config`: missing field `edge`");
}

}  // namespace
}  // namespace hv::records
