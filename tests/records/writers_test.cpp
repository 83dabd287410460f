/*
 * Checks the JSON writers of single records by comparing each output with a whole expected string,
 * so key names, order and escaping are fixed. The tests cover float members written as their
 * shortest text or null, each record's keys in order with empty optionals as null, and the event
 * payloads that pair a list or diagnostics with a revision. They also cover the pretty layout used
 * for settings and the mapping between transfer statuses and their texts in both directions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json_text.h"
#include "records/json/clipboard_item_json.h"
#include "records/json/custom_macro_json.h"
#include "records/json/device_json.h"
#include "records/json/file_transfer_json.h"
#include "records/json/google_account_json.h"
#include "records/json/input_config_json.h"
#include "records/json/mirror_json.h"
#include "records/json/pairing_json.h"
#include "records/json/remote_fs_json.h"
#include "records/json/snapshot_json.h"

namespace hv::records {
namespace {

using testing::to_json;

// NaN and both infinities must each come out as null.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// 32-bit floats are written as the shortest text that reads back to the same float, never the digits of
// their 64-bit widening; values that are not finite become null.
TEST(RecordFloats, SensitivityAndSpeedAreShortestOrNull) {
  // A float and the exact text it must be written as.
  struct Case {
    float value;
    const char* text;
  } cases[] = {{1.2f, "1.2"},  {0.3f, "0.3"},  {3.5f, "3.5"},  {2.0f, "2"},
               {kNaN, "null"}, {kInf, "null"}, {-kInf, "null"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Unset members take their defaults: no target device, edge drag-drop on and no per-device
    // edges, as the expected tail shows.
    InputConfig config{.enabled = true, .edge = "right", .sensitivity = c.value, .vietnamese_mode = "telex"};
    EXPECT_EQ(to_json(config),
              std::string(R"({"enabled":true,"edge":"right","sensitivity":)") + c.text +
                  R"(,"vietnameseMode":"telex","targetDeviceId":null,"edgeDragDrop":true,"deviceEdges":{}})");
    // The trailing comma in the searched text stops a value like "1.2" from matching the start of
    // a longer number.
    FileTransfer transfer{.speed_mbps = c.value};
    EXPECT_NE(to_json(transfer).find(std::string(R"("speedMbps":)") + c.text + ","), std::string::npos);
  }
}

// One golden case: a label printed on failure, the text actually produced and the text expected.
struct Golden {
  const char* name;
  std::string json;
  const char* expected;
};

// A configuration chunk shared by the video-chunk case and the hydration case, so both expect the
// same object.
MirrorVideoChunk config_chunk() {
  return {.codec = "h264",
          .width = 1080,
          .height = 2400,
          .timestamp_us = 0,
          .is_keyframe = false,
          .is_config = true,
          .base64_data = "Z0LAHg=="};
}

TEST(RecordWriters, EachRecordWritesItsKeysInOrder) {
  // One account used twice: its view must drop the refresh token and its stored form must keep it.
  const GoogleAccount account{.sub = "1045",
                              .email = "an@example.com",
                              .name = "An",
                              .picture = "https://example.com/a.png",
                              .account_tag = "0123456789abcdef",
                              .refresh_token = "1//secret-refresh",
                              .signed_in_at = 1700000009000};
  const Golden cases[] = {
      {"qr payload keeps the PIN's leading zero",
       to_json(
           QrPayload{.v = 1, .ip = "192.168.1.20", .port = 45871, .pin = "000123", .name = "PC", .fp = "ab"}),
       R"({"v":1,"ip":"192.168.1.20","port":45871,"pin":"000123","name":"PC","fp":"ab"})"},
      {"qr payload text",
       write_qr_payload({.v = 1, .ip = "10.0.0.2", .port = 1, .pin = "1", .name = "n", .fp = "f"}),
       R"({"v":1,"ip":"10.0.0.2","port":1,"pin":"1","name":"n","fp":"f"})"},
      {"account view leaves the refresh token out", to_json(view_of(account)),
       R"({"sub":"1045","email":"an@example.com","name":"An","picture":"https://example.com/a.png",)"
       R"("accountTag":"0123456789abcdef","signedInAt":1700000009000})"},
      {"stored account keeps it, between accountTag and signedInAt", to_json(account),
       R"({"sub":"1045","email":"an@example.com","name":"An","picture":"https://example.com/a.png",)"
       R"("accountTag":"0123456789abcdef","refreshToken":"1//secret-refresh","signedInAt":1700000009000})"},
      {"jpeg frame", to_json(MirrorJpegFrame{.width = 720, .height = 1600, .base64_jpeg = "/9j/"}),
       R"({"width":720,"height":1600,"base64Jpeg":"/9j/"})"},
      {"video chunk", to_json(config_chunk()),
       R"({"codec":"h264","width":1080,"height":2400,"timestampUs":0,"isKeyframe":false,"isConfig":true,)"
       R"("base64Data":"Z0LAHg=="})"},
      {"audio chunk",
       to_json(MirrorAudioChunk{
           .sample_rate = 48000, .channels = 2, .timestamp_us = 20000, .base64_pcm = "AAA="}),
       R"({"sampleRate":48000,"channels":2,"timestampUs":20000,"base64Pcm":"AAA="})"},
      {"nothing cached for get_cached_video_config", to_json(std::optional<MirrorVideoChunk>{}), "null"},
      {"nothing cached for hydrate_mirror_video", to_json(MirrorHydration{}),
       R"({"config":null,"keyframe":null})"},
      {"hydration with a cached configuration", to_json(MirrorHydration{.config = config_chunk()}),
       R"({"config":{"codec":"h264","width":1080,"height":2400,"timestampUs":0,"isKeyframe":false,)"
       R"("isConfig":true,"base64Data":"Z0LAHg=="},"keyframe":null})"},
      {"transfers-updated payload: the rows under the snapshot's key, and the revision",
       write_transfers_event({{.file_id = "f", .speed_mbps = 1.5f}}, 12),
       R"({"fileTransfers":[{"fileId":"f","transferId":"","direction":"","fileName":"","relativePath":"",)"
       R"("localPath":"","bytesTransferred":0,"totalBytes":0,"speedMbps":1.5,"status":"pending",)"
       R"("sha256Verified":false,"error":null,"timestamp":0}],"revision":12})"},
      {"input-diagnostics-updated payload",
       write_input_diagnostics_event({.hook_installed = true, .events_sent = 3, .last_event = "click"}, 7),
       R"({"inputDiagnostics":{"hookInstalled":true,"rawInputReady":false,"eventsSent":3,"lastEvent":"click",)"
       R"("displayLost":false},"revision":7})"},
      {"input diagnostics",
       to_json(InputDiagnostics{
           .hook_installed = true, .raw_input_ready = false, .events_sent = 7, .last_event = "key a"}),
       R"({"hookInstalled":true,"rawInputReady":false,"eventsSent":7,"lastEvent":"key a","displayLost":false})"},
      {"input diagnostics once the display went away",
       to_json(InputDiagnostics{.events_sent = 2, .last_event = "stop", .display_lost = true}),
       R"({"hookInstalled":false,"rawInputReady":false,"eventsSent":2,"lastEvent":"stop","displayLost":true})"},
      {"text written as held: no trimming, slash and U+007F plain",
       to_json(CustomMacro{.id = " x ", .label = "a/b\x7f", .icon = "", .color = "\"\\", .keys = {}}),
       R"({"id":" x ","label":"a/b)"
       "\x7f"
       R"(","icon":"","color":"\"\\","keys":[]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.json, c.expected) << c.name;
  }
}

// The settings file writes the same records through a pretty writer; layout is the only difference.
TEST(RecordWriters, SameWriterGivesThePrettySettingsLayout) {
  CustomMacro macro{
      .id = "undo", .label = "Hoàn tác", .icon = "\u21A9\uFE0F", .color = "#f59e0b", .keys = {"ctrl", "z"}};
  EXPECT_EQ(to_json(macro, json::Style::Pretty),
            "{\n"
            "  \"id\": \"undo\",\n"
            "  \"label\": \"Hoàn tác\",\n"
            "  \"icon\": \"\u21A9\uFE0F\",\n"
            "  \"color\": \"#f59e0b\",\n"
            "  \"keys\": [\n"
            "    \"ctrl\",\n"
            "    \"z\"\n"
            "  ]\n"
            "}");
  InputConfig config{.enabled = true, .edge = "right", .sensitivity = 1.2f, .vietnamese_mode = "telex"};
  EXPECT_EQ(to_json(config, json::Style::Pretty),
            "{\n"
            "  \"enabled\": true,\n"
            "  \"edge\": \"right\",\n"
            "  \"sensitivity\": 1.2,\n"
            "  \"vietnameseMode\": \"telex\",\n"
            "  \"targetDeviceId\": null,\n"
            "  \"edgeDragDrop\": true,\n"
            "  \"deviceEdges\": {}\n"
            "}");
}

// A row's status is written as its text, and a phone's text reads back only when it is one of them exactly.
TEST(TransferStatusText, EachStatusHasOneTextAndNoOtherTextNamesOne) {
  const std::pair<TransferStatus, std::string_view> statuses[] = {
      {TransferStatus::pending, "pending"},
      {TransferStatus::transferring, "transferring"},
      {TransferStatus::completed, "completed"},
      {TransferStatus::failed, "failed"},
  };
  for (const auto& [status, text] : statuses) {
    EXPECT_EQ(to_text(status), text);
    EXPECT_EQ(transfer_status_of(text), status) << text;
    EXPECT_NE(to_json(FileTransfer{.status = status}).find(R"("status":")" + std::string(text) + '"'),
              std::string::npos)
        << text;
  }
  // No case folding, no trimming, no prefix.
  const std::string_view others[] = {
      "", "Pending", "cancelled", "completed ", " failed", "transfer", std::string_view("failed\0", 7)};
  for (std::string_view other : others) EXPECT_EQ(transfer_status_of(other), std::nullopt) << other;
}

}  // namespace
}  // namespace hv::records
