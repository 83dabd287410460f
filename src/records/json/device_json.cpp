#include "records/json/device_json.h"

namespace hv::records {

void write_connected_device_json(json::Writer& w, const ConnectedDevice& d) {
  w.begin_object();
  w.member("deviceId", d.device_id);
  w.member("deviceName", d.device_name);
  w.member("platform", d.platform);
  w.member("remoteAddr", d.remote_addr);
  w.member("transport", d.transport);
  w.member("connectedAt", d.connected_at);
  w.member("batteryLevel", d.battery_level);
  w.member("isCharging", d.is_charging);
  w.member("accessibilityReady", d.accessibility_ready);
  w.member("imeReady", d.ime_ready);
  w.member("notificationReady", d.notification_ready);
  w.member("screenLocked", d.screen_locked);
  w.end_object();
}

void write_usb_status_json(json::Writer& w, const UsbStatus& s) {
  w.begin_object();
  w.member("adbFound", s.adb_found);
  w.member("devices", s.devices);
  w.member("bridgeActive", s.bridge_active);
  w.member("message", s.message);
  w.end_object();
}

void write_phone_notification_json(json::Writer& w, const PhoneNotification& n) {
  w.begin_object();
  w.member("key", n.key);
  w.member("appName", n.app_name);
  w.member("packageName", n.package_name);
  w.member("title", n.title);
  w.member("text", n.text);
  w.member("timestamp", n.timestamp);
  w.member("canReply", n.can_reply);
  w.end_object();
}

void write_otp_entry_json(json::Writer& w, const OtpEntry& o) {
  w.begin_object();
  w.member("code", o.code);
  w.member("sender", o.sender);
  w.member("message", o.message);
  w.member("timestamp", o.timestamp);
  w.member("receivedAt", o.received_at);
  w.end_object();
}

}  // namespace hv::records
