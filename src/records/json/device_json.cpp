/*
 * Writes the device-related records that go to the front end: connected phones, USB status, phone
 * notifications and one-time codes. Each record has its own field table, and json::write_record
 * walks it in order, so each public writer is a single call. No reader is defined here, so none of
 * these records can be parsed back through this file.
 */
#include "records/json/device_json.h"

#include "json/record.h"

namespace hv::records {
namespace {

using json::written_field;

// Written only: each record's keys in the order the front end sees them.
constexpr json::Field<ConnectedDevice> kConnectedDeviceFields[] = {
    written_field<&ConnectedDevice::device_id>("deviceId"),
    written_field<&ConnectedDevice::device_name>("deviceName"),
    written_field<&ConnectedDevice::platform>("platform"),
    written_field<&ConnectedDevice::remote_addr>("remoteAddr"),
    written_field<&ConnectedDevice::transport>("transport"),
    written_field<&ConnectedDevice::connected_at>("connectedAt"),
    written_field<&ConnectedDevice::battery_level>("batteryLevel"),
    written_field<&ConnectedDevice::is_charging>("isCharging"),
    written_field<&ConnectedDevice::accessibility_ready>("accessibilityReady"),
    written_field<&ConnectedDevice::ime_ready>("imeReady"),
    written_field<&ConnectedDevice::notification_ready>("notificationReady"),
    written_field<&ConnectedDevice::screen_locked>("screenLocked"),
};
constexpr json::Record<ConnectedDevice> kConnectedDevice{"struct ConnectedDevice", kConnectedDeviceFields};

// Reordering entries in any of these tables changes the order of keys in the text the front end
// receives, but not which keys it gets.
constexpr json::Field<UsbStatus> kUsbStatusFields[] = {
    written_field<&UsbStatus::adb_found>("adbFound"),
    written_field<&UsbStatus::devices>("devices"),
    written_field<&UsbStatus::bridge_active>("bridgeActive"),
    written_field<&UsbStatus::message>("message"),
};
constexpr json::Record<UsbStatus> kUsbStatus{"struct UsbStatus", kUsbStatusFields};

constexpr json::Field<PhoneNotification> kPhoneNotificationFields[] = {
    written_field<&PhoneNotification::key>("key"),
    written_field<&PhoneNotification::app_name>("appName"),
    written_field<&PhoneNotification::package_name>("packageName"),
    written_field<&PhoneNotification::title>("title"),
    written_field<&PhoneNotification::text>("text"),
    written_field<&PhoneNotification::timestamp>("timestamp"),
    written_field<&PhoneNotification::can_reply>("canReply"),
};
constexpr json::Record<PhoneNotification> kPhoneNotification{"struct PhoneNotification",
                                                             kPhoneNotificationFields};

// "timestamp" and "receivedAt" are separate keys, each taken from its own member.
constexpr json::Field<OtpEntry> kOtpEntryFields[] = {
    written_field<&OtpEntry::code>("code"),
    written_field<&OtpEntry::sender>("sender"),
    written_field<&OtpEntry::message>("message"),
    written_field<&OtpEntry::timestamp>("timestamp"),
    written_field<&OtpEntry::received_at>("receivedAt"),
    written_field<&OtpEntry::copied>("copied"),
};
constexpr json::Record<OtpEntry> kOtpEntry{"struct OtpEntry", kOtpEntryFields};

}  // namespace

// The output shape depends only on the table above. A new member needs a table entry, or it is
// silently left out of the JSON.
void write_connected_device_json(json::Writer& w, const ConnectedDevice& d) {
  json::write_record(w, kConnectedDevice, d);
}

void write_usb_status_json(json::Writer& w, const UsbStatus& s) {
  json::write_record(w, kUsbStatus, s);
}

void write_phone_notification_json(json::Writer& w, const PhoneNotification& n) {
  json::write_record(w, kPhoneNotification, n);
}

void write_otp_entry_json(json::Writer& w, const OtpEntry& o) {
  json::write_record(w, kOtpEntry, o);
}

}  // namespace hv::records
