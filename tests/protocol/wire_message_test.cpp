/*
 * Tests the JSON text form of WireMessage: each alternative is written with
 * write_wire_message_json or encode_frame and read back with read_wire_message. every_variant
 * builds one value of each alternative, and the round-trip test checks it against kVariantCount
 * and compares each value read back with ==. GoldenBytes pins exact compact text, covering key
 * order, optional keys left out or written as null, float formatting and escaping. The reader
 * tests feed hand-written bodies in object and positional array forms and check which are accepted
 * and the exact error text for each refusal. Envelope and tag errors end with a line and column,
 * but field errors do not.
 */
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/frame.h"

namespace hv::protocol {
namespace {

// One value of every variant, each field away from its default.
std::vector<WireMessage> every_variant() {
  // size is the largest u64 and modified_ms is negative, so the round trip covers both ends of the
  // integer ranges. The default-constructed RemoteFsEntry next to it in FsListResp mixes empty and
  // filled nested records.
  const records::RemoteFsEntry entry{.name = "a.jpg",
                                     .path = "/sdcard/a.jpg",
                                     .is_dir = true,
                                     .size = 18'446'744'073'709'551'615u,
                                     .modified_ms = -7,
                                     .mime = "image/jpeg",
                                     .content_uri = "content://a",
                                     .thumb_base64 = "AAAA"};
  // The Vietnamese label and the emoji icon check that multi-byte UTF-8 text comes back byte for
  // byte.
  const records::CustomMacro macro{
      .id = "m1", .label = "Khoá máy", .icon = "🔒", .color = "#ff0000", .keys = {"ctrl", "alt", "l"}};
  // The test requires one value per alternative. EveryVariantSurvivesWriteThenRead counts distinct
  // variant indices against kVariantCount, so a new WireMessage alternative that is not added here
  // fails that test. Values such as 3.6000001f, -0.0f, 1e20f and 1e-7f check that floats are
  // written with enough digits to read back equal.
  return {
      PairRequest{"dev", "Điện thoại", "android", "123456", "tok", "usb", "gid"},
      PairResponse{true, "tok", "PC", "pc-id", "why"},
      Ping{-1},
      Pong{std::numeric_limits<std::int64_t>::max()},
      ClipboardText{"id", "tab\t\"quote\" \x1b Tiếng Việt", "h", 1'700'000'000'000, "PC"},
      ClipboardImage{"id", "image/png", "iVBOR", 4'294'967'295u, 2, "h", 3, "phone"},
      DeviceStatus{-5, true, "Pixel", true, false, true, false},
      InputStart{"left", 0.25f},
      InputStop{},
      InputReturn{0.95f},
      MouseMove{3.6000001f, -2.4f},
      MouseButton{"x1", true},
      MouseScroll{-1.5f, 120.0f, true},
      TextInput{"ệ", 3},
      KeyAction{"android_back"},
      FileOffer{"t", 45872, {OfferedFile{"f", "a.txt", "dir/a.txt", 12, "abc"}, OfferedFile{}}},
      FileProgress{"t", "f", 5, 10, "transferring", "/sdcard/a", "disk full"},
      NotificationEvent{"k", "Zalo", "com.zing.zalo", "Tiêu đề", "text", 9, true, true},
      NotificationReply{"k", "ok"},
      NotificationDismiss{"k"},
      OtpCode{"123456", "VCB", "Ma OTP 123456", 11},
      OpenUrl{"https://example.org/"},
      CameraCaptureReq{true},
      FsListReq{"r", "MEDIA:IMAGES"},
      FsListResp{"r", "ROOT", {entry, records::RemoteFsEntry{}}, "denied"},
      FsPullReq{"/sdcard/a.jpg", "content://a", true},
      MirrorControl{"visibility", true},
      MirrorFrame{1080, 2400, "/9j/"},
      MirrorTap{0.5f, 0.75f, 250},
      MirrorSwipe{0.1f, 0.2f, 0.3f, 1e-7f},
      PcMouseMove{1e20f, -0.0f},
      PcMouseButton{"middle", true},
      PcMouseScroll{0.0f, -3.0f},
      PcTextInput{"xin chào"},
      PcMacro{"lock_pc"},
      PcCustomMacro{{"ctrl", "c"}},
      MacroDeckSync{{macro, records::CustomMacro{}}},
      DialNumber{"+84*123#"},
      TransportSwitch{"usb", "127.0.0.1", 45871},
  };
}

// Gives the compact text that the writer appends to an empty string. GoldenBytes requires
// encode_frame to give the same text.
std::string to_json(const WireMessage& m) {
  std::string out;
  write_wire_message_json(m, out);
  return out;
}

TEST(WireMessage, EveryVariantSurvivesWriteThenRead) {
  const auto messages = every_variant();
  // A set of indices, not a count of messages: its final size equals kVariantCount only if every
  // alternative appears at least once.
  std::set<std::size_t> seen;
  for (const WireMessage& m : messages) {
    seen.insert(m.index());
    const std::string text = to_json(m);
    // The tag key must come first and carry wire_tag's name. For example, Pong must start with
    // {"type":"pong".
    EXPECT_TRUE(text.starts_with(R"({"type":")" + std::string(wire_tag(m)) + "\"")) << text;
    const auto back = read_wire_message(text);
    // ASSERT stops at the first text that fails to read and prints the reader's own message next
    // to the text.
    ASSERT_TRUE(back.has_value()) << text << "\n" << back.error().text;
    // == compares floats by value, so a float written with too few digits fails here.
    EXPECT_EQ(*back, m) << text;
  }
  EXPECT_EQ(seen.size(), kVariantCount);
}

// Exact bytes make any change to key names, key order, null handling or number formatting fail
// this test.
TEST(WireMessage, GoldenBytes) {
  struct Case {
    WireMessage message;
    std::string json;
  };
  const Case cases[] = {
      // tag first, then fields in declaration order
      {Pong{5}, R"({"type":"pong","ts":5})"},
      // serverDeviceId left out when none; every other none is null
      {PairResponse{false, std::nullopt, "PC", std::nullopt, std::nullopt},
       R"({"type":"pair_response","accepted":false,"authToken":null,"serverName":"PC","reason":null})"},
      {MirrorTap{0.5f, 0.25f, std::nullopt}, R"({"type":"mirror_tap","normX":0.5,"normY":0.25})"},
      {FsPullReq{"/a", std::nullopt, false},
       R"({"type":"fs_pull_req","path":"/a","contentUri":null,"copyToClipboard":false})"},
      {InputStop{}, R"({"type":"input_stop"})"},
      {MouseMove{3.6000001f, -2.4f}, R"({"type":"mouse_move","dx":3.6000001,"dy":-2.4})"},
      // a float that is not finite is written as null
      {MirrorTap{std::nanf(""), std::numeric_limits<float>::infinity(), 7},
       R"({"type":"mirror_tap","normX":null,"normY":null,"durationMs":7})"},
      // only the quotation mark, the backslash and U+0000..U+001F are escaped
      {ClipboardText{"i", "\t\"\x1b/\x7f\\ Việt", "h", -1, "d"},
       "{\"type\":\"clipboard_text\",\"id\":\"i\",\"text\":\"\\t\\\"\\u001b/\x7f\\\\ Việt\",\"hash\":\"h\","
       "\"timestamp\":-1,\"sourceDevice\":\"d\"}"},
      {PcMacro{"lock_pc"}, R"({"type":"pc_macro","macro_id":"lock_pc"})"},
      {FileOffer{"t", 1, {}}, R"({"type":"file_offer","transferId":"t","dataPort":1,"files":[]})"},
  };
  // The plain writer and the frame encoder must agree byte for byte. value() throws if
  // encode_frame returns an error, and the throw fails the test.
  for (const Case& c : cases) {
    EXPECT_EQ(to_json(c.message), c.json);
    EXPECT_EQ(encode_frame(c.message).value(), c.json);
  }
  // Reads the PairResponse case back: the serverDeviceId key it leaves out must read as none, the
  // same as the keys written as null, so leaving it out does not change the value.
  const auto read = read_wire_message(cases[1].json);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, cases[1].message);
}

// Bodies that read, and what they read as.
TEST(WireMessageReader, AcceptedForms) {
  // body is read as is and must give expected exactly under ==.
  struct Case {
    std::string body;
    WireMessage expected;
  };
  // The cases cover keys in any order, the array form, unknown keys (repeated ones included),
  // whitespace around the body, null for optional fields, optional array elements left off the
  // end, and integer extremes. 1e39 is above the float range and reads as infinity rather than
  // being refused.
  const Case cases[] = {
      {R"({"ts":5,"type":"ping"})", Ping{5}},
      {R"(["ping",5])", Ping{5}},
      {R"({"type":"ping","ts":5,"extra":[1,{"a":null}],"extra":2})", Ping{5}},
      {" {\"type\":\"ping\",\"ts\":-1}\n\r\t ", Ping{-1}},
      {R"({"type":"input_stop","x":1})", InputStop{}},
      {R"(["input_stop"])", InputStop{}},
      {R"({"type":"pair_request","deviceId":"d","deviceName":"n","platform":"p"})",
       PairRequest{"d", "n", "p", std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {R"({"type":"pair_request","deviceId":"d","deviceName":"n","platform":"p","pin":null})",
       PairRequest{"d", "n", "p", std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {R"(["pair_request","d","n","p",null,"t"])",
       PairRequest{"d", "n", "p", std::nullopt, "t", std::nullopt, std::nullopt}},
      {R"({"type":"notification_event","key":"k","appName":"a","packageName":"p","title":"t","text":"x","timestamp":1})",
       NotificationEvent{"k", "a", "p", "t", "x", 1, false, false}},
      {R"({"type":"device_status","batteryLevel":-5,"isCharging":true,"deviceName":"n","screenLocked":null})",
       DeviceStatus{-5, true, "n", std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {R"(["device_status",80,false,"n"])", DeviceStatus{80, false, "n", {}, {}, {}, {}}},
      {R"(["pair_response",true,null,"PC",null,"r"])",
       PairResponse{true, std::nullopt, "PC", std::nullopt, "r"}},
      {R"({"type":"text_input","text":"a"})", TextInput{"a", 0}},
      {R"({"type":"camera_capture_req"})", CameraCaptureReq{false}},
      {R"(["camera_capture_req"])", CameraCaptureReq{false}},
      {R"({"type":"mirror_control","action":"start"})", MirrorControl{"start", false}},
      {R"({"type":"mirror_tap","normX":1,"normY":1e39,"durationMs":null})",
       MirrorTap{1.0f, std::numeric_limits<float>::infinity(), std::nullopt}},
      {R"(["input_start","left",0.5])", InputStart{"left", 0.5f}},
      {R"({"type":"file_offer","transferId":"t","dataPort":65535,"files":[["f","n","r",18446744073709551615,""]]})",
       FileOffer{"t", 65535, {OfferedFile{"f", "n", "r", 18'446'744'073'709'551'615u, ""}}}},
      {R"({"type":"fs_list_resp","reqId":"r","currentPath":"/","entries":[]})",
       FsListResp{"r", "/", {}, std::nullopt}},
      {R"({"type":"fs_list_resp","reqId":"r","currentPath":"/","entries":[["n","p",false,1,2,"m"],{"name":"n","path":"p","isDir":true,"size":0,"modifiedMs":0,"mime":"","other":[]}]})",
       FsListResp{"r",
                  "/",
                  {records::RemoteFsEntry{"n", "p", false, 1, 2, "m", {}, {}},
                   records::RemoteFsEntry{"n", "p", true, 0, 0, "", {}, {}}},
                  std::nullopt}},
      {R"(["fs_pull_req","/a"])", FsPullReq{"/a", std::nullopt, false}},
      {R"({"type":"clipboard_image","id":"i","mime":"m","base64Data":"b","width":0,"height":4294967295,"hash":"h","timestamp":-9223372036854775808,"sourceDevice":"s"})",
       ClipboardImage{"i", "m", "b", 0, 4'294'967'295u, "h", std::numeric_limits<std::int64_t>::min(), "s"}},
  };
  // ASSERT ends the loop on the first refusal and prints the reader's text. EXPECT continues past
  // a value mismatch.
  for (const Case& c : cases) {
    const auto got = read_wire_message(c.body);
    ASSERT_TRUE(got.has_value()) << c.body << "\n" << got.error().text;
    EXPECT_EQ(*got, c.expected) << c.body;
  }
}

// Bodies that are refused, with the exact text. Syntax, top-level and tag errors carry the position where
// reading stopped; field errors do not.
TEST(WireMessageReader, RefusedForms) {
  // text is the reader's error message, compared as a whole string.
  struct Case {
    std::string body;
    std::string text;
  };
  // Columns count the characters read before the fault. In {"type":5} the 5 is the ninth
  // character, so the column is 9. In "{}" the missing type is found at column 2, after the
  // closing brace. In array-form length errors the count leaves out the tag: ["ping",5,6] gives
  // length 2 against Ping's one field. A short array names the struct variant and its field count,
  // while a long one says "elements in sequence".
  const Case cases[] = {
      // envelope
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"type":"ping","ts":5} x)", "trailing characters at line 1 column 24"},
      {std::string(128, '[') + std::string(128, ']'), "recursion limit exceeded at line 1 column 128"},
      {R"("ping")",
       "invalid type: string \"ping\", expected internally tagged enum WireMessage at line 1 column 6"},
      {"null", "invalid type: null, expected internally tagged enum WireMessage at line 1 column 4"},
      {"{}", "missing field `type` at line 1 column 2"},
      {"[]", "missing field `type` at line 1 column 2"},
      {R"({"type":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
      {R"({"type": [1]})", "invalid type: sequence, expected variant identifier at line 1 column 9"},
      {R"([true,1])", "invalid type: boolean `true`, expected variant identifier at line 1 column 5"},
      {R"({"type":"ping","type":"pong","ts":1})", "duplicate field `type` at line 1 column 21"},
      {"{\"ts\":5,\n\"type\":\"Ping\"}",
       "unknown variant `Ping`, expected one of `pair_request`, `pair_response`, "
       "`ping`, `pong`, `clipboard_text`, `clipboard_image`, `device_status`, `input_start`, `input_stop`, "
       "`input_return`, `mouse_move`, `mouse_button`, `mouse_scroll`, `text_input`, `key_action`, "
       "`file_offer`, "
       "`file_progress`, `notification_event`, `notification_reply`, `notification_dismiss`, `otp_code`, "
       "`open_url`, `camera_capture_req`, `fs_list_req`, `fs_list_resp`, `fs_pull_req`, `mirror_control`, "
       "`mirror_frame`, `mirror_tap`, `mirror_swipe`, `pc_mouse_move`, `pc_mouse_button`, `pc_mouse_scroll`, "
       "`pc_text_input`, `pc_macro`, `pc_custom_macro`, `macro_deck_sync`, `dial_number`, `transport_switch` "
       "at line 2 column 13"},
      // fields: repeated, missing
      {R"({"type":"ping","ts":5,"ts":6})", "duplicate field `ts`"},
      {R"({"type":"fs_list_resp","reqId":"r","currentPath":"/","entries":[],"error":null,"error":"x"})",
       "duplicate field `error`"},
      {R"({"type":"pair_request","deviceName":"n"})", "missing field `deviceId`"},
      {R"({"type":"pc_macro","macroId":"lock_pc"})", "missing field `macro_id`"},
      {R"({"type":"macro_deck_sync","macros":[{"id":"i","label":"l","icon":"c","keys":[]}]})",
       "missing field `color`"},
      // array form too short / too long
      {R"(["ping"])", "invalid length 0, expected struct variant WireMessage::Ping with 1 element"},
      {R"(["ping",5,6])", "invalid length 2, expected 1 element in sequence"},
      {R"(["input_stop",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["input_start","left"])",
       "invalid length 1, expected struct variant WireMessage::InputStart with 2 elements"},
      {R"(["pair_response",true,null,"PC"])",
       "invalid length 4, expected struct variant WireMessage::PairResponse with 5 elements"},
      {R"(["pair_request","d","n","p"])",
       "invalid length 3, expected struct variant WireMessage::PairRequest with 7 elements"},
      {R"(["mirror_tap",1,2,3,4])", "invalid length 4, expected 3 elements in sequence"},
      {R"(["fs_list_resp","r","/",[["n","p",false,1,2]]])",
       "invalid length 5, expected struct RemoteFsEntry with 8 elements"},
      {R"(["file_offer","t",1,[["f","n","r",1]]])",
       "invalid length 4, expected struct OfferedFile with 5 elements"},
      {R"(["file_offer","t",1,[["f","n","r",1,"",7]]])", "invalid length 6, expected 5 elements in sequence"},
      // wrong kinds and ranges
      {R"({"type":"pair_request","deviceId":"d","deviceName":"n","platform":"p","pin":123456})",
       "invalid type: integer `123456`, expected a string"},
      {R"({"type":"notification_event","key":"k","appName":"a","packageName":"p","title":"t","text":"x","timestamp":1,"canReply":null})",
       "invalid type: null, expected a boolean"},
      {R"({"type":"text_input","text":"a","backspaces":null})", "invalid type: null, expected u64"},
      {R"({"type":"input_return","ratio":null})", "invalid type: null, expected f32"},
      {R"({"type":"device_status","batteryLevel":2147483648,"isCharging":true,"deviceName":"n"})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"type":"device_status","batteryLevel":80.0,"isCharging":true,"deviceName":"n"})",
       "invalid type: floating point `80.0`, expected i32"},
      {R"({"type":"ping","ts":1e3})", "invalid type: floating point `1e3`, expected i64"},
      {R"({"type":"ping","ts":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"type":"transport_switch","mode":"usb","ip":"i","port":70000})",
       "invalid value: integer `70000`, expected u16"},
      {R"({"type":"transport_switch","mode":"usb","ip":"i","port":-1})",
       "invalid value: integer `-1`, expected u16"},
      {R"({"type":"file_offer","transferId":"t","dataPort":65536,"files":[]})",
       "invalid value: integer `65536`, expected u16"},
      {R"({"type":"mirror_frame","width":1.5,"height":1,"base64Jpeg":""})",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"type":"clipboard_image","id":"i","mime":"m","base64Data":"b","width":-1,"height":1,"hash":"h","timestamp":1,"sourceDevice":"s"})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"type":"file_offer","transferId":"t","dataPort":1,"files":null})",
       "invalid type: null, expected a sequence"},
      {R"({"type":"file_offer","transferId":"t","dataPort":1,"files":[1]})",
       "invalid type: integer `1`, expected struct OfferedFile"},
      {R"({"type":"fs_list_resp","reqId":"r","currentPath":"/","entries":[null]})",
       "invalid type: null, expected struct RemoteFsEntry"},
  };
  // Every body must be refused, and the text must match exactly, so reworded messages fail here
  // too.
  for (const Case& c : cases) {
    const auto got = read_wire_message(c.body);
    ASSERT_FALSE(got.has_value()) << c.body;
    EXPECT_EQ(got.error().text, c.text) << c.body;
  }
}

// A 1000-character string field must be read back complete and equal to what was sent.
TEST(WireMessageReader, LongTextIsKeptWhole) {
  const std::string name(1000, 'n');
  const auto got = read_wire_message(R"({"type":"pair_request","deviceId":"d","deviceName":")" + name +
                                     R"(","platform":"p"})");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(std::get<PairRequest>(*got).device_name, name);
}

}  // namespace
}  // namespace hv::protocol
