#pragma once

#include <string_view>

namespace hv::usb {

// The user-facing messages of `UsbStatus`, exactly as the front end shows them.

// The watcher found no adb.
inline constexpr std::string_view kAdbMissingWatchText =
    "Không tìm thấy adb.exe (không ảnh hưởng kết nối Wi-Fi)";
// The watcher found adb but no usable phone.
inline constexpr std::string_view kNoPhoneWatchText = "Chưa phát hiện thiết bị USB ADB";
// The bridge set-up found no adb.
inline constexpr std::string_view kAdbMissingSetupText = "Không tìm thấy adb.exe trên máy";
// The bridge set-up found adb but no usable phone.
inline constexpr std::string_view kNoPhoneSetupText =
    "Chưa thấy điện thoại cắm cáp USB (hãy bật USB Debugging)";
// At least one phone is bridged.
inline constexpr std::string_view kBridgeActiveText =
    "Cầu USB tốc độ cao đã sẵn sàng (Control + File + Video H.264) — tự chuyển mượt khi cắm cáp!";
// Phones are attached but none could be bridged; followed by the last adb error, trimmed.
inline constexpr std::string_view kBridgeFailedPrefix = "Lỗi bật USB bridge: ";

// The error of an adb run that was killed at its time limit.
inline constexpr std::string_view kAdbTimedOutText = "adb command timed out";

}  // namespace hv::usb
