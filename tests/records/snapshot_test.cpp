/*
 * Checks the JSON text written for a whole application state by comparing it byte for byte with
 * expected strings, so key names, key order, escaping and the way empty values are written are all
 * fixed here. fresh_state builds the state as right after a first start, and full_state builds on
 * it by overwriting nearly every member with values at the edges: quotes, control bytes, non-ASCII
 * text, a NaN, negative times and 64-bit maximums. The last two tests check the split form.
 * write_snapshot_apart and write_clipboard_item_apart leave each clipboard picture out of the text
 * and report where it goes, and with_previews must put the pictures back so the result equals
 * to_json of the same state.
 */
#include <gtest/gtest.h>

#include <limits>

#include "json_text.h"
#include "records/json/clipboard_item_json.h"
#include "records/json/pairing_json.h"
#include "records/json/snapshot_json.h"

namespace hv::records {
namespace {

using testing::to_json;

// One fingerprint text shared by the pairing record and its QR payload, so the expected JSON holds
// the same 64 characters in both places.
constexpr const char* kFingerprint = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Builds the pairing from a QR payload holding the same address, port, name, fingerprint and PIN.
// Changing the PIN therefore changes both the pairing's pin member and the PIN inside the escaped
// qrPayload string.
PairingInfo pairing_of(const std::string& pin) {
  // The payload is turned into text by write_qr_payload before it is stored, so the snapshot
  // writes it as one string member with escaped quotes, not as a nested object.
  QrPayload qr{
      .v = 1, .ip = "192.168.1.20", .port = 45871, .pin = pin, .name = "DESKTOP-01", .fp = kFingerprint};
  // pin_paused_until is left unset; the fresh-state test expects it written as null.
  return {.device_name = "DESKTOP-01",
          .ip = "192.168.1.20",
          .control_port = 45871,
          .pin = pin,
          .tls_fingerprint = kFingerprint,
          .qr_payload = write_qr_payload(qr)};
}

// A state as right after the first start: no phone, no history, no transfer, no account.
AppStateSnapshot fresh_state() {
  // Members not set below keep their defaults, and the expected text of the next test shows what
  // those are: false, zero, empty strings, empty lists and null.
  AppStateSnapshot s;
  s.pairing = pairing_of("012345");
  s.clipboard_sync_enabled = true;
  // With no target device and no per-device edges, targetDeviceId is written as null and
  // deviceEdges as an empty object.
  s.input_config = {.enabled = true,
                    .edge = "right",
                    .sensitivity = 1.2f,
                    .vietnamese_mode = "telex",
                    .target_device_id = std::nullopt,
                    .edge_drag_drop = true,
                    .device_edges = {}};
  s.receive_dir = "/home/an/Downloads/Halvorantis";
  s.mirror_content_visible = true;
  s.desktop_notifications_enabled = true;
  s.auto_purge_otp = true;
  s.otp_purge_secs = 60;
  s.lightweight_tray_mode = true;
  return s;
}

// Exact equality fixes every key and its place, so adding, renaming or reordering a member of any
// record changes this text and must be mirrored here.
TEST(SnapshotJson, FreshStateWritesEveryKeyWithEmptyListsAndNullAccount) {
  const std::string expected =
      R"({"pairing":{"deviceName":"DESKTOP-01","ip":"192.168.1.20","controlPort":45871,"pin":"012345",)"
      R"("tlsFingerprint":"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff",)"
      // the QR text is a string member: its own quotation marks are escaped
      R"("qrPayload":"{\"v\":1,\"ip\":\"192.168.1.20\",\"port\":45871,\"pin\":\"012345\",\"name\":\"DESKTOP-01\",)"
      R"(\"fp\":\"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\"}",)"
      R"("pinPausedUntil":null},)"
      R"("connectedDevices":[],)"
      R"("clipboardSyncEnabled":true,)"
      R"("clipboardReach":"system",)"
      R"("clipboardHistory":[],)"
      R"("clipboardFilesDetected":[],)"
      R"("inputConfig":{"enabled":true,"edge":"right","sensitivity":1.2,"vietnameseMode":"telex",)"
      R"("targetDeviceId":null,"edgeDragDrop":true,"deviceEdges":{}},)"
      R"("isCapturing":false,)"
      R"("inputDiagnostics":{"hookInstalled":false,"rawInputReady":false,"eventsSent":0,"lastEvent":"",)"
      R"("displayLost":false},)"
      R"("fileTransfers":[],)"
      R"("receiveDir":"/home/an/Downloads/Halvorantis",)"
      R"("usbStatus":{"adbFound":false,"devices":[],"bridgeActive":false,"message":""},)"
      R"("notifications":[],)"
      R"("otps":[],)"
      R"("remoteFs":{"currentPath":"","entries":[],"loading":false,"error":null},)"
      R"("mirrorActive":false,)"
      R"("mirrorContentVisible":true,)"
      R"("desktopNotificationsEnabled":true,)"
      R"("autoPurgeOtp":true,)"
      R"("otpPurgeSecs":60,)"
      R"("customMacros":[],)"
      R"("isElevated":false,)"
      R"("uipiBlocked":false,)"
      R"("googleAccount":null,)"
      R"("googleSigningIn":false,)"
      R"("lightweightTrayMode":true,"settingsUnsaved":false,"dataFolderRefused":null,"revision":0})";
  // The expected text has no white space between tokens, so this also checks the compact layout of
  // to_json.
  EXPECT_EQ(to_json(fresh_state()), expected);
}

// Starts from fresh_state so that members it does not touch, such as receive_dir, keep their fresh
// values in the expected text.
AppStateSnapshot full_state() {
  AppStateSnapshot s = fresh_state();
  s.pairing = pairing_of("987654");
  // Once it holds a value, pinPausedUntil is written as that number instead of null.
  s.pairing.pin_paused_until = 1700000060000;
  // The second device sets only its identity fields. Its battery, charging and readiness values
  // stay empty and are written as null, not as false or zero.
  s.connected_devices = {
      {.device_id = "phone-1",
       .device_name = "Pixel \"8\"",
       .platform = "android",
       .remote_addr = "192.168.1.31",
       .transport = "wifi",
       .connected_at = 1700000000000,
       .battery_level = 80,
       .is_charging = true,
       .accessibility_ready = true,
       .ime_ready = false,
       .notification_ready = true,
       .screen_locked = false},
      // not reported yet: every status value stays null
      {.device_id = "phone-2",
       .device_name = "Galaxy",
       .platform = "android",
       .remote_addr = "127.0.0.1",
       .transport = "usb",
       .connected_at = 1700000001000},
  };
  s.clipboard_sync_enabled = false;
  s.clipboard_history = {
      {.id = "c1",
       .kind = "text",
       .text = "Xin chào\tthế giới\x1b",
       .hash = "h1",
       .timestamp = 1700000002000,
       .source_device = "DESKTOP-01",
       .pinned = true},
      {.id = "c2",
       .kind = "image",
       .image_preview_base64 = "iVBORw0KGgo=",
       .width = 640,
       .height = 480,
       .hash = "h2",
       .timestamp = 1700000003000,
       .source_device = "Pixel \"8\"",
       .pinned = false},
  };
  // Each backslash of the path is doubled in the JSON text.
  s.clipboard_files_detected = {"C:\\Users\\An\\bao cao.docx"};
  // device_edges is written as a JSON object keyed by device id.
  s.input_config = {.enabled = false,
                    .edge = "left",
                    .sensitivity = 0.3f,
                    .vietnamese_mode = "vni",
                    .target_device_id = "phone-1",
                    .edge_drag_drop = false,
                    .device_edges = {{"phone-1", "top"}, {"phone-2", "bottom"}}};
  s.is_capturing = true;
  s.input_diagnostics = {
      .hook_installed = true, .raw_input_ready = true, .events_sent = 12345, .last_event = "move 3,-2"};
  s.file_transfers = {
      {.file_id = "f1",
       .transfer_id = "t1",
       .direction = "receive",
       .file_name = "ảnh.jpg",
       .relative_path = "DCIM/ảnh.jpg",
       .local_path = "/home/an/Downloads/Halvorantis/ảnh.jpg",
       .bytes_transferred = 5000000000,
       .total_bytes = 5000000000,
       .speed_mbps = 3.5f,
       .status = TransferStatus::completed,
       .sha256_verified = true,
       .timestamp = 1700000004000},
      {.file_id = "f2",
       .transfer_id = "t2",
       .direction = "send",
       .file_name = "a.txt",
       .relative_path = "",
       .local_path = "/tmp/a.txt",
       .bytes_transferred = 0,
       .total_bytes = 10,
       .speed_mbps = std::numeric_limits<float>::quiet_NaN(),
       .status = TransferStatus::failed,
       .sha256_verified = false,
       .error = "Kết nối bị đóng",
       .timestamp = 1700000005000},
  };
  s.usb_status = {.adb_found = true, .devices = {"R58M123"}, .bridge_active = true, .message = "USB OK"};
  s.notifications = {{.key = "0|com.zing|1",
                      .app_name = "Zalo",
                      .package_name = "com.zing",
                      .title = "Minh",
                      .text = "Đi ăn không?",
                      .timestamp = 1700000006000,
                      .can_reply = true}};
  s.otps = {{.code = "482913",
             .sender = "VCB",
             .message = "Ma OTP: 482913",
             .timestamp = 1700000007000,
             .received_at = 1700000007500,
             .copied = true}};
  s.remote_fs = {.current_path = "MEDIA:IMAGES",
                 .entries = {{.name = "Camera",
                              .path = "/DCIM/Camera",
                              .is_dir = true,
                              .size = 0,
                              .modified_ms = -1,
                              .mime = "inode/directory"},
                             {.name = "a.jpg",
                              .path = "/DCIM/a.jpg",
                              .is_dir = false,
                              .size = 2048,
                              .modified_ms = 1700000008000,
                              .mime = "image/jpeg",
                              .content_uri = "content://media/external/images/media/7",
                              .thumb_base64 = "/9j/4AAQ"}},
                 .loading = true,
                 .error = "Permission denied"};
  s.mirror_active = true;
  s.mirror_content_visible = false;
  s.desktop_notifications_enabled = false;
  s.auto_purge_otp = false;
  // The largest 64-bit value must appear as all twenty digits, not in floating-point form.
  s.otp_purge_secs = std::numeric_limits<std::uint64_t>::max();
  s.custom_macros = {
      {.id = "vscode_palette",
       .label = "VS Code Cmd",
       .icon = "\u26A1",
       .color = "#3b82f6",
       .keys = {"ctrl", "shift", "p"}},
      {.id = "alt_tab",
       .label = "Đổi cửa sổ",
       .icon = "\U0001FA9F",
       .color = "#6366f1",
       .keys = {"alt", "tab"}},
  };
  s.clipboard_reach = ClipboardReach::unreachable;
  s.is_elevated = true;
  s.uipi_blocked = true;
  // view_of drops the refresh token, so the expected googleAccount object has no refreshToken key.
  s.google_account = view_of(GoogleAccount{.sub = "1045",
                                           .email = "an@example.com",
                                           .name = "Nguyễn An",
                                           .picture = std::nullopt,
                                           .account_tag = "0123456789abcdef",
                                           .refresh_token = "1//secret-refresh",
                                           .signed_in_at = 1700000009000});
  s.google_signing_in = true;
  s.lightweight_tray_mode = false;
  s.settings_unsaved = true;
  // the folder that lets others in, with its bits as found
  s.data_folder_refused = {.folder = "/home/an/.config/Halvorantis",
                           .open_folder = "/srv/chung \"A\"",
                           .mode = "1777",
                           .cause = "writable"};
  // revision at its maximum checks the last key is written as an unsigned 64-bit number.
  s.revision = UINT64_MAX;
  return s;
}

// Every record keeps the same set of keys as in the fresh state, with empty optionals written as
// null and set ones as their values. An image item, for example, still writes "text":null.
TEST(SnapshotJson, FullStateWritesEveryRecordInDeclarationOrder) {
  const std::string expected =
      R"({"pairing":{"deviceName":"DESKTOP-01","ip":"192.168.1.20","controlPort":45871,"pin":"987654",)"
      R"("tlsFingerprint":"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff",)"
      R"("qrPayload":"{\"v\":1,\"ip\":\"192.168.1.20\",\"port\":45871,\"pin\":\"987654\",\"name\":\"DESKTOP-01\",)"
      R"(\"fp\":\"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\"}",)"
      // pairing by PIN paused until then
      R"("pinPausedUntil":1700000060000},)"
      // a phone that has reported its status, then one that has not
      R"("connectedDevices":[{"deviceId":"phone-1","deviceName":"Pixel \"8\"","platform":"android",)"
      R"("remoteAddr":"192.168.1.31","transport":"wifi","connectedAt":1700000000000,"batteryLevel":80,)"
      R"("isCharging":true,"accessibilityReady":true,"imeReady":false,"notificationReady":true,"screenLocked":false},)"
      R"({"deviceId":"phone-2","deviceName":"Galaxy","platform":"android","remoteAddr":"127.0.0.1",)"
      R"("transport":"usb","connectedAt":1700000001000,"batteryLevel":null,"isCharging":null,)"
      R"("accessibilityReady":null,"imeReady":null,"notificationReady":null,"screenLocked":null}],)"
      R"("clipboardSyncEnabled":false,)"
      // the clipboard cannot be reached
      R"("clipboardReach":"unreachable",)"
      // a text item (no image keys), then an image item (no text)
      R"("clipboardHistory":[{"id":"c1","kind":"text","text":"Xin chào\tthế giới\u001b",)"
      R"("imagePreviewBase64":null,"width":null,"height":null,"hash":"h1","timestamp":1700000002000,)"
      R"("sourceDevice":"DESKTOP-01","pinned":true},)"
      R"({"id":"c2","kind":"image","text":null,"imagePreviewBase64":"iVBORw0KGgo=","width":640,"height":480,)"
      R"("hash":"h2","timestamp":1700000003000,"sourceDevice":"Pixel \"8\"","pinned":false}],)"
      R"("clipboardFilesDetected":["C:\\Users\\An\\bao cao.docx"],)"
      R"("inputConfig":{"enabled":false,"edge":"left","sensitivity":0.3,"vietnameseMode":"vni",)"
      R"("targetDeviceId":"phone-1","edgeDragDrop":false,"deviceEdges":{"phone-1":"top","phone-2":"bottom"}},)"
      R"("isCapturing":true,)"
      R"("inputDiagnostics":{"hookInstalled":true,"rawInputReady":true,"eventsSent":12345,"lastEvent":"move 3,-2",)"
      R"("displayLost":false},)"
      // a verified receive, then a failed send whose speed is not a number
      R"("fileTransfers":[{"fileId":"f1","transferId":"t1","direction":"receive","fileName":"ảnh.jpg",)"
      R"("relativePath":"DCIM/ảnh.jpg","localPath":"/home/an/Downloads/Halvorantis/ảnh.jpg",)"
      R"("bytesTransferred":5000000000,"totalBytes":5000000000,"speedMbps":3.5,"status":"completed",)"
      R"("sha256Verified":true,"error":null,"timestamp":1700000004000},)"
      R"({"fileId":"f2","transferId":"t2","direction":"send","fileName":"a.txt","relativePath":"",)"
      R"("localPath":"/tmp/a.txt","bytesTransferred":0,"totalBytes":10,"speedMbps":null,"status":"failed",)"
      R"("sha256Verified":false,"error":"Kết nối bị đóng","timestamp":1700000005000}],)"
      R"("receiveDir":"/home/an/Downloads/Halvorantis",)"
      R"("usbStatus":{"adbFound":true,"devices":["R58M123"],"bridgeActive":true,"message":"USB OK"},)"
      R"("notifications":[{"key":"0|com.zing|1","appName":"Zalo","packageName":"com.zing","title":"Minh",)"
      R"("text":"Đi ăn không?","timestamp":1700000006000,"canReply":true}],)"
      R"("otps":[{"code":"482913","sender":"VCB","message":"Ma OTP: 482913","timestamp":1700000007000,)"
      R"("receivedAt":1700000007500,"copied":true}],)"
      R"("remoteFs":{"currentPath":"MEDIA:IMAGES","entries":[{"name":"Camera","path":"/DCIM/Camera",)"
      R"("isDir":true,"size":0,"modifiedMs":-1,"mime":"inode/directory","contentUri":null,"thumbBase64":null},)"
      R"({"name":"a.jpg","path":"/DCIM/a.jpg","isDir":false,"size":2048,"modifiedMs":1700000008000,)"
      R"("mime":"image/jpeg","contentUri":"content://media/external/images/media/7","thumbBase64":"/9j/4AAQ"}],)"
      R"("loading":true,"error":"Permission denied"},)"
      R"("mirrorActive":true,)"
      R"("mirrorContentVisible":false,)"
      R"("desktopNotificationsEnabled":false,)"
      R"("autoPurgeOtp":false,)"
      R"("otpPurgeSecs":18446744073709551615,)"
      R"("customMacros":[{"id":"vscode_palette","label":"VS Code Cmd","icon":"⚡","color":"#3b82f6",)"
      R"("keys":["ctrl","shift","p"]},{"id":"alt_tab","label":"Đổi cửa sổ","icon":"🪟","color":"#6366f1",)"
      R"("keys":["alt","tab"]}],)"
      R"("isElevated":true,)"
      R"("uipiBlocked":true,)"
      // the view of the account: no refresh token
      R"("googleAccount":{"sub":"1045","email":"an@example.com","name":"Nguyễn An","picture":null,)"
      R"("accountTag":"0123456789abcdef","signedInAt":1700000009000},)"
      R"("googleSigningIn":true,)"
      R"("lightweightTrayMode":false,"settingsUnsaved":true,)"
      R"("dataFolderRefused":{"folder":"/home/an/.config/Halvorantis","openFolder":"/srv/chung \"A\"",)"
      R"("mode":"1777","cause":"writable"},)"
      R"("revision":18446744073709551615})";
  EXPECT_EQ(to_json(full_state()), expected);
}

// The state's event carries the pictures beside a text that leaves them out: each is named by its item as
// the text writes it and found where the text holds its null, and put back they give the snapshot's text.
TEST(SnapshotJson, PicturesApartGiveTheWholeTextBack) {
  // Adds a third image item whose id holds a quote and a backslash, whose text mimics the picture
  // member with a null, and whose hash holds a tab. The writer must place the left-out mark at the
  // real picture member despite these.
  AppStateSnapshot s = full_state();
  s.clipboard_history.push_back({.id = R"(p"1\)",
                                 .kind = "image",
                                 .text = R"({"imagePreviewBase64":null})",
                                 .image_preview_base64 = std::string("QkJC"),
                                 .hash = "h\t3"});
  // Only items holding a picture get a preview entry, in history order: c2 and the added item. The
  // text item c1 has no picture and gets none.
  const SnapshotApart apart = write_snapshot_apart(s);
  ASSERT_EQ(apart.previews.size(), 2u);
  EXPECT_EQ(apart.previews[0].id, "c2");
  EXPECT_EQ(apart.previews[0].hash, "h2");
  EXPECT_EQ(*apart.previews[0].base64, "iVBORw0KGgo=");
  EXPECT_EQ(apart.previews[1].id, R"(p\"1\\)");
  EXPECT_EQ(apart.previews[1].hash, "h\\t3");
  // Each preview's at is a byte offset into apart.text where the left-out mark begins.
  for (const platform::StatePreview& p : apart.previews) {
    EXPECT_EQ(apart.text.substr(p.at, platform::kLeftOutPreview.size()), platform::kLeftOutPreview);
  }
  // The picture's bytes must appear nowhere in the text that is sent apart.
  EXPECT_EQ(apart.text.find("iVBORw0KGgo="), std::string::npos);
  // Putting the pictures back at their offsets must rebuild exactly the one-piece text, escaping
  // included.
  EXPECT_EQ(with_previews(apart.text, apart.previews), to_json(s));
}

// An item written apart is its whole text but for the picture, whose member reads as the stand-in at the
// place the writer gives, whatever the item holds.
TEST(SnapshotJson, AnItemWrittenApartLeavesOnlyItsPictureOut) {
  // Three items: a plain image; one whose id is itself a picture member with a null and whose
  // picture is an empty string; and a text item with no picture at all.
  const ClipboardItem items[] = {
      {.id = "a", .kind = "image", .image_preview_base64 = std::string("QkJC"), .hash = "h"},
      {.id = R"(,"imagePreviewBase64":null)",
       .kind = "image",
       .text = R"({"imagePreviewBase64":null})",
       .image_preview_base64 = std::string(),
       .width = 480,
       .height = 360,
       .hash = "h\t2",
       .timestamp = -1,
       .source_device = "p",
       .pinned = true},
      {.id = "c", .kind = "text", .text = "no picture", .hash = "h3"},
  };
  for (const ClipboardItem& item : items) {
    SCOPED_TRACE(item.id);
    std::string apart;
    json::Writer w(apart);
    // The returned offset must point at the left-out mark even for the text item, whose picture
    // member would be null anyway.
    const std::size_t at = write_clipboard_item_apart(w, item);
    // Checked before substr so a bad offset fails here instead of the comparison running on a
    // cut-short piece.
    ASSERT_LE(at + platform::kLeftOutPreview.size(), apart.size());
    EXPECT_EQ(apart.substr(at, platform::kLeftOutPreview.size()), platform::kLeftOutPreview);
    // Resetting the picture also turns the second item's empty string into no value. Equality then
    // shows an empty picture is left out just like a full one, and that the mark reads the same as
    // the picture member of the item without one.
    ClipboardItem without = item;
    without.image_preview_base64.reset();
    EXPECT_EQ(apart, to_json(without));
  }
}

}  // namespace
}  // namespace hv::records
