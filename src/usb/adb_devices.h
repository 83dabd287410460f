#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv::usb {

// The serial of a usable phone from one line of adb's device listing: the first of the white-space
// separated tokens when the second is exactly "device". Phones in any other state (unauthorized, offline,
// no permissions) and every other line give none.
std::optional<std::string> parse_adb_device_line(std::string_view line);

// The serials of the usable phones in the output of "adb devices", in listing order. The first line is
// adb's header and is skipped; lines end at line feeds, a carriage return before one is dropped.
std::vector<std::string> parse_adb_device_list(std::string_view output);

}  // namespace hv::usb
