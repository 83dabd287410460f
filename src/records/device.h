#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hv::records {

// One connected phone as the front end shows it. The status fields stay none until the phone reports.
struct ConnectedDevice {
  std::string device_id{};
  std::string device_name{};
  std::string platform{};
  std::string remote_addr{};  // IP address of the control connection, without port
  std::string transport{};    // "wifi" or "usb"
  std::int64_t connected_at = 0;
  std::optional<std::int32_t> battery_level{};
  std::optional<bool> is_charging{};
  std::optional<bool> accessibility_ready{};
  std::optional<bool> ime_ready{};
  std::optional<bool> notification_ready{};
  std::optional<bool> screen_locked{};

  bool operator==(const ConnectedDevice&) const = default;
};

// The USB bridge as the front end shows it.
struct UsbStatus {
  bool adb_found = false;
  std::vector<std::string> devices{};  // serials of the attached phones
  bool bridge_active = false;
  std::string message{};

  bool operator==(const UsbStatus&) const = default;
};

// A phone notification as the front end lists it.
struct PhoneNotification {
  std::string key{};
  std::string app_name{};
  std::string package_name{};
  std::string title{};
  std::string text{};
  std::int64_t timestamp = 0;  // the phone's time
  bool can_reply = false;

  bool operator==(const PhoneNotification&) const = default;
};

// A one-time code taken from a message on the phone.
struct OtpEntry {
  std::string code{};
  std::string sender{};
  std::string message{};
  std::int64_t timestamp = 0;    // the phone's time of the message
  std::int64_t received_at = 0;  // when the PC received it
  bool copied = false;           // whether it went on the PC's clipboard

  bool operator==(const OtpEntry&) const = default;
};

}  // namespace hv::records
