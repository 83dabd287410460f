// Compact JSON of a WireMessage: the tag first, then every field in declaration order.

#include "json/writer.h"
#include "protocol/frame.h"
#include "protocol/records_json.h"

namespace hv::protocol {

namespace {

using json::Writer;

void fields(Writer& w, const PairRequest& m) {
  w.member("deviceId", m.device_id);
  w.member("deviceName", m.device_name);
  w.member("platform", m.platform);
  w.member("pin", m.pin);
  w.member("authToken", m.auth_token);
  w.member("transport", m.transport);
  w.member("googleIdToken", m.google_id_token);
}

void fields(Writer& w, const PairResponse& m) {
  w.member("accepted", m.accepted);
  w.member("authToken", m.auth_token);
  w.member("serverName", m.server_name);
  if (m.server_device_id) w.member("serverDeviceId", *m.server_device_id);
  w.member("reason", m.reason);
}

void fields(Writer& w, const Ping& m) {
  w.member("ts", m.ts);
}
void fields(Writer& w, const Pong& m) {
  w.member("ts", m.ts);
}

void fields(Writer& w, const ClipboardText& m) {
  w.member("id", m.id);
  w.member("text", m.text);
  w.member("hash", m.hash);
  w.member("timestamp", m.timestamp);
  w.member("sourceDevice", m.source_device);
}

void fields(Writer& w, const ClipboardImage& m) {
  w.member("id", m.id);
  w.member("mime", m.mime);
  w.member("base64Data", m.base64_data);
  w.member("width", m.width);
  w.member("height", m.height);
  w.member("hash", m.hash);
  w.member("timestamp", m.timestamp);
  w.member("sourceDevice", m.source_device);
}

void fields(Writer& w, const DeviceStatus& m) {
  w.member("batteryLevel", m.battery_level);
  w.member("isCharging", m.is_charging);
  w.member("deviceName", m.device_name);
  w.member("accessibilityReady", m.accessibility_ready);
  w.member("imeReady", m.ime_ready);
  w.member("notificationReady", m.notification_ready);
  w.member("screenLocked", m.screen_locked);
}

void fields(Writer& w, const InputStart& m) {
  w.member("entryEdge", m.entry_edge);
  w.member("ratio", m.ratio);
}

void fields(Writer&, const InputStop&) {}
void fields(Writer& w, const InputReturn& m) {
  w.member("ratio", m.ratio);
}

void fields(Writer& w, const MouseMove& m) {
  w.member("dx", m.dx);
  w.member("dy", m.dy);
}

void fields(Writer& w, const MouseButton& m) {
  w.member("button", m.button);
  w.member("down", m.down);
}

void fields(Writer& w, const MouseScroll& m) {
  w.member("deltaX", m.delta_x);
  w.member("deltaY", m.delta_y);
  w.member("ctrl", m.ctrl);
}

void fields(Writer& w, const TextInput& m) {
  w.member("text", m.text);
  w.member("backspaces", m.backspaces);
}

void fields(Writer& w, const KeyAction& m) {
  w.member("action", m.action);
}

void fields(Writer& w, const FileOffer& m) {
  w.member("transferId", m.transfer_id);
  w.member("dataPort", m.data_port);
  w.member("files", m.files);
}

void fields(Writer& w, const FileProgress& m) {
  w.member("transferId", m.transfer_id);
  w.member("fileId", m.file_id);
  w.member("bytesTransferred", m.bytes_transferred);
  w.member("totalBytes", m.total_bytes);
  w.member("status", m.status);
  w.member("savedPath", m.saved_path);
  w.member("error", m.error);
}

void fields(Writer& w, const NotificationEvent& m) {
  w.member("key", m.key);
  w.member("appName", m.app_name);
  w.member("packageName", m.package_name);
  w.member("title", m.title);
  w.member("text", m.text);
  w.member("timestamp", m.timestamp);
  w.member("canReply", m.can_reply);
  w.member("removed", m.removed);
}

void fields(Writer& w, const NotificationReply& m) {
  w.member("key", m.key);
  w.member("replyText", m.reply_text);
}

void fields(Writer& w, const NotificationDismiss& m) {
  w.member("key", m.key);
}

void fields(Writer& w, const OtpCode& m) {
  w.member("code", m.code);
  w.member("sender", m.sender);
  w.member("message", m.message);
  w.member("timestamp", m.timestamp);
}

void fields(Writer& w, const OpenUrl& m) {
  w.member("url", m.url);
}
void fields(Writer& w, const CameraCaptureReq& m) {
  w.member("copyToClipboard", m.copy_to_clipboard);
}

void fields(Writer& w, const FsListReq& m) {
  w.member("reqId", m.req_id);
  w.member("path", m.path);
}

void fields(Writer& w, const FsListResp& m) {
  w.member("reqId", m.req_id);
  w.member("currentPath", m.current_path);
  w.member("entries", m.entries);
  w.member("error", m.error);
}

void fields(Writer& w, const FsPullReq& m) {
  w.member("path", m.path);
  w.member("contentUri", m.content_uri);
  w.member("copyToClipboard", m.copy_to_clipboard);
}

void fields(Writer& w, const MirrorControl& m) {
  w.member("action", m.action);
  w.member("active", m.active);
}

void fields(Writer& w, const MirrorFrame& m) {
  w.member("width", m.width);
  w.member("height", m.height);
  w.member("base64Jpeg", m.base64_jpeg);
}

void fields(Writer& w, const MirrorTap& m) {
  w.member("normX", m.norm_x);
  w.member("normY", m.norm_y);
  if (m.duration_ms) w.member("durationMs", *m.duration_ms);
}

void fields(Writer& w, const MirrorSwipe& m) {
  w.member("startX", m.start_x);
  w.member("startY", m.start_y);
  w.member("endX", m.end_x);
  w.member("endY", m.end_y);
}

void fields(Writer& w, const PcMouseMove& m) {
  w.member("dx", m.dx);
  w.member("dy", m.dy);
}

void fields(Writer& w, const PcMouseButton& m) {
  w.member("button", m.button);
  w.member("down", m.down);
}

void fields(Writer& w, const PcMouseScroll& m) {
  w.member("dx", m.dx);
  w.member("dy", m.dy);
}

void fields(Writer& w, const PcTextInput& m) {
  w.member("text", m.text);
}
void fields(Writer& w, const PcMacro& m) {
  w.member("macro_id", m.macro_id);
}
void fields(Writer& w, const PcCustomMacro& m) {
  w.member("keys", m.keys);
}
void fields(Writer& w, const MacroDeckSync& m) {
  w.member("macros", m.macros);
}
void fields(Writer& w, const DialNumber& m) {
  w.member("number", m.number);
}

void fields(Writer& w, const TransportSwitch& m) {
  w.member("mode", m.mode);
  w.member("ip", m.ip);
  w.member("port", m.port);
}

}  // namespace

void write_value(json::Writer& w, const OfferedFile& f) {
  w.begin_object();
  w.member("fileId", f.file_id);
  w.member("fileName", f.file_name);
  w.member("relativePath", f.relative_path);
  w.member("size", f.size);
  w.member("sha256", f.sha256);
  w.end_object();
}

void write_wire_message_json(const WireMessage& message, std::string& out) {
  Writer w(out);
  w.begin_object();
  w.member("type", wire_tag(message));
  std::visit([&w](const auto& m) { fields(w, m); }, message);
  w.end_object();
}

}  // namespace hv::protocol
