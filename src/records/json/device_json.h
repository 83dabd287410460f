/*
 * Declares the writers for device, USB, notification and one-time-code records. Its write_value
 * overloads let the JSON layer write these records when they are nested as members or as vector
 * elements.
 */
#pragma once

#include "json/writer.h"
#include "records/device.h"

namespace hv::records {

// Status values a phone has not reported yet are written as null.
void write_connected_device_json(json::Writer& w, const ConnectedDevice& device);
void write_usb_status_json(json::Writer& w, const UsbStatus& status);
void write_phone_notification_json(json::Writer& w, const PhoneNotification& notification);
void write_otp_entry_json(json::Writer& w, const OtpEntry& otp);

// There are no read_into hooks for these types, so they can only be written.
inline void write_value(json::Writer& w, const ConnectedDevice& d) {
  write_connected_device_json(w, d);
}
inline void write_value(json::Writer& w, const UsbStatus& s) {
  write_usb_status_json(w, s);
}
inline void write_value(json::Writer& w, const PhoneNotification& n) {
  write_phone_notification_json(w, n);
}
inline void write_value(json::Writer& w, const OtpEntry& o) {
  write_otp_entry_json(w, o);
}

}  // namespace hv::records
