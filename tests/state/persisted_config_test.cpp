/*
 * Tests the JSON form of the persisted settings. The writer's output must match a golden file byte
 * for byte, and every field must round-trip, including escapes, non-ASCII text and null members.
 * Reads accept both an object form and a positional array form. They ignore unknown keys and keep
 * the last of repeated map keys, but refuse wrong types, missing required fields, duplicate fields
 * and trailing text. Each refusal carries a message with a line and column. Absent optional keys
 * take defaults; sensitivity outside the float range falls back to 1.2.
 */
#include "state/persisted_config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "state/config_defaults.h"

namespace hv::state {
namespace {

std::string read_fixture(const char* name) {
  // Opens in binary mode so the bytes, line endings included, are compared exactly. A missing file
  // fails the expectation and yields an empty string.
  std::ifstream in(std::string(HV_STATE_TEST_DATA) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The exact settings the golden file must encode; device_id and receive_dir are fixed values.
PersistedConfig default_settings() {
  PersistedConfig config;
  config.device_id = "6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b";
  config.input_config = default_input_config();
  config.custom_macros = default_custom_macros();
  config.receive_dir = "/home/user/Downloads/Halvorantis";
  return config;
}

std::string written(const PersistedConfig& config) {
  std::string out;
  write_persisted_config_json(config, out);
  return out;
}

TEST(PersistedConfig, DefaultFileMatchesGoldenBytes) {
  const std::string golden = read_fixture("default_config.json");
  // Compares written bytes to the fixture first, then reads the fixture back into equal settings.
  EXPECT_EQ(written(default_settings()), golden);
  auto read = read_persisted_config(golden);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, default_settings());
}

TEST(PersistedConfig, EveryFieldSurvivesARoundTrip) {
  PersistedConfig config = default_settings();
  // The second token's name contains quotes, which tests key escaping in a map.
  config.trusted_tokens = {{"phone-a", std::string(64, 'a')}, {"phone \"b\"", std::string(64, '0')}};
  config.input_config.enabled = false;
  config.input_config.edge = "left";
  config.input_config.sensitivity = 0.1f;
  config.input_config.vietnamese_mode = "vni";
  config.input_config.target_device_id = "phone-a";
  config.input_config.edge_drag_drop = false;
  config.input_config.device_edges = {{"phone-a", "top"}};
  config.clipboard_sync_enabled = false;
  config.desktop_notifications_enabled = false;
  config.auto_purge_otp = false;
  // The label holds a tab, a newline, a quote, a backslash and a control byte; the next field
  // holds raw non-ASCII bytes.
  config.custom_macros = {{"m1", "Tab\tline\nquote\"back\\slash\x01", "\xF0\x9F\x94\x92", "#000000", {}}};
  // Leading and trailing spaces, backslashes and non-ASCII letters must survive unchanged.
  config.receive_dir = "  C:\\Users\\Lê Văn\\Tải về  ";
  config.pinned_clipboard = {
      {"c1", "text", "xin chào", std::nullopt, std::nullopt, std::nullopt, "h1", 1700000000123, "Phone",
       true},
      {"c2", "image", std::nullopt, "iVBORw0KGgo=", 640, 480, "h2", -1, "PC", true},
  };
  config.google_account = records::GoogleAccount{
      "sub-1", "a@b.c", "Ái Nhi", std::nullopt, "0123456789abcdef", "1//refresh", 1700000000000};
  config.lightweight_tray_mode = false;

  const std::string text = written(config);
  // The writer emits key, colon, one space, then the value.
  EXPECT_NE(text.find("\"refreshToken\": \"1//refresh\""), std::string::npos);
  EXPECT_NE(text.find("\"label\": \"Tab\\tline\\nquote\\\"back\\\\slash\\u0001\""), std::string::npos);
  // 0.1f is written in its shortest form, 0.1, not as the full float expansion.
  EXPECT_NE(text.find("\"sensitivity\": 0.1,"), std::string::npos);
  auto read = read_persisted_config(text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, config);

  config.google_account.reset();
  // An absent account is written as an explicit null followed by a comma.
  EXPECT_NE(written(config).find("\"googleAccount\": null,"), std::string::npos);
}

// What a file that parses leaves for each setting the file does not give.
TEST(PersistedConfig, AbsentKeysTakeTheirDefaults) {
  // In the array form, position 0 is the device id and position 1 is the token map, here empty.
  for (const char* text : {R"({"deviceId":""})", R"(["",{}])"}) {
    SCOPED_TRACE(text);
    auto read = read_persisted_config(text);
    ASSERT_TRUE(read) << read.error();
    // Starts from a default-constructed value; only the input settings and the macro deck take
    // their own defaults.
    PersistedConfig expected;
    expected.device_id = "";
    expected.input_config = default_input_config();
    expected.custom_macros = default_custom_macros();
    EXPECT_EQ(*read, expected);
  }
}

TEST(PersistedConfig, LenientReadsKeepWhatTheFileSays) {
  // Unknown keys at any depth are skipped. The repeated "p" keeps its last value, and the integer
  // 2 is accepted as a float.
  auto read = read_persisted_config(R"({
    "extra": {"deep": [1, {"x": null}]},
    "deviceId": "abc",
    "trustedTokens": {"p": "first", "q": "x", "p": "last"},
    "inputConfig": {"enabled": false, "edge": "top", "sensitivity": 2, "vietnameseMode": "off", "more": 1},
    "customMacros": [],
    "receiveDir": null,
    "googleAccount": null,
    "pinnedClipboard": [{"id": "c", "kind": "text", "hash": "h", "timestamp": 5, "sourceDevice": "d",
                         "pinned": true, "unknown": "skipped"}]
  })");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->device_id, "abc");
  // The duplicate key inside a map keeps the later value; compare the refusal of a repeated
  // deviceId below.
  EXPECT_EQ(read->trusted_tokens, (std::map<std::string, std::string>{{"p", "last"}, {"q", "x"}}));
  EXPECT_EQ(read->input_config.sensitivity, 2.0f);
  // Input fields the object leaves out take their defaults: no target, edge drag-drop on, no
  // per-phone edges.
  EXPECT_EQ(read->input_config.target_device_id, std::nullopt);
  EXPECT_TRUE(read->input_config.edge_drag_drop);
  EXPECT_TRUE(read->input_config.device_edges.empty());
  EXPECT_TRUE(read->custom_macros.empty());  // the load, not the reader, puts the default deck in its place
  EXPECT_EQ(read->receive_dir, std::nullopt);
  ASSERT_EQ(read->pinned_clipboard.size(), 1u);
  // Text absent from a pinned item reads as nullopt.
  EXPECT_EQ(read->pinned_clipboard[0].text, std::nullopt);
}

TEST(PersistedConfig, SensitivityOutsideTheFloatRangeBecomesTheDefault) {
  // 1e39 and -1e39 exceed float's range, and 1e400 exceeds double's. Each gives 1.2, not infinity
  // or an error.
  for (const char* value : {"1e39", "-1e39", "1e400"}) {
    SCOPED_TRACE(value);
    auto read =
        read_persisted_config(std::string(R"({"deviceId":"d","inputConfig":{"enabled":true,)") +
                              R"("edge":"right","sensitivity":)" + value + R"(,"vietnameseMode":"telex"}})");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->input_config.sensitivity, 1.2f);
    // The replaced value is what gets written back.
    EXPECT_NE(written(*read).find("\"sensitivity\": 1.2,"), std::string::npos);
  }
}

// A refused input with the exact error text the reader must return.
struct RefusedCase {
  const char* name;
  std::string text;
  const char* error;
};

TEST(PersistedConfig, RefusesWithTheReadersMessageAndPosition) {
  // Columns count from 1 at the first character, except that empty text reports column 0. The
  // byte-order mark is refused at column 1.
  const RefusedCase cases[] = {
      {"empty text", "", "EOF while parsing a value at line 1 column 0"},
      {"empty object", "{}", "missing field `deviceId` at line 1 column 2"},
      {"byte-order mark", "\xEF\xBB\xBF{\"deviceId\":\"a\"}", "expected value at line 1 column 1"},
      {"not a record", "\"abc\"",
       "invalid type: string \"abc\", expected struct PersistedConfig at line 1 column 5"},
      {"empty array", "[]",
       "invalid length 0, expected struct PersistedConfig with 11 elements at line 1 column 2"},
      {"twelve elements", R"(["a",{},[true,"right",1.2,"telex",null],true,true,true,[],null,[],null,true,1])",
       "trailing characters at line 1 column 77"},
      {"device id twice", "{\"deviceId\":\"a\",\n\"deviceId\":\"a\"}",
       "duplicate field `deviceId` at line 2 column 10"},
      {"text after the record", "{\"deviceId\":\"a\"} x", "trailing characters at line 1 column 18"},
      {"null switch", R"({"deviceId":"a","clipboardSyncEnabled":null})",
       "invalid type: null, expected a boolean at line 1 column 43"},
      {"null deck", R"({"deviceId":"a","customMacros":null})",
       "invalid type: null, expected a sequence at line 1 column 35"},
      {"account without sub",
       R"({"deviceId":"a","googleAccount":{"email":"e","name":"n","accountTag":"t","signedInAt":1}})",
       "missing field `sub` at line 1 column 88"},
      {"pinned item without pinned",
       R"({"deviceId":"a","pinnedClipboard":[{"id":"c","kind":"text","hash":"h","timestamp":1,"sourceDevice":"d"}]})",
       "missing field `pinned` at line 1 column 103"},
      {"input settings without sensitivity",
       R"({"deviceId":"a","inputConfig":{"enabled":true,"edge":"right","vietnameseMode":"telex"}})",
       "missing field `sensitivity` at line 1 column 86"},
      {"input settings array of four", R"({"deviceId":"a","inputConfig":[true,"right",1.2,"telex"]})",
       "invalid length 4, expected struct InputConfig with 7 elements at line 1 column 56"},
      {"macro of four strings", R"({"deviceId":"a","customMacros":[["i","l","c","#fff"]]})",
       "invalid length 4, expected struct CustomMacro with 5 elements at line 1 column 52"},
      {"fractional timestamp",
       R"({"deviceId":"a","pinnedClipboard":[{"id":"c","kind":"text","hash":"h","timestamp":1.5,"sourceDevice":"d","pinned":true}]})",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 85"},
  };
  // The message and its position must match exactly, not just the failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_persisted_config(c.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.error);
  }
}

TEST(PersistedConfig, ArrayFormsReadByPosition) {
  // A one-element array sets only the device id. An absent deck takes the default, unlike the
  // explicit empty list earlier.
  auto read = read_persisted_config(R"(["abc"])");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->device_id, "abc");
  EXPECT_EQ(read->custom_macros, default_custom_macros());

  // Input settings may leave off the last two fields, not the target phone.
  read = read_persisted_config(R"({"deviceId":"a","inputConfig":[true,"left",1.5,"vni",null]})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->input_config.edge, "left");
  // The omitted edge_drag_drop takes its default of true.
  EXPECT_TRUE(read->input_config.edge_drag_drop);
}

}  // namespace
}  // namespace hv::state
