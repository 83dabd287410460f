/*
 * Turns the text of "adb devices" into the serials of phones in the "device" state. The list
 * parser cuts the text into lines, skips the first one, strips a trailing carriage return and
 * hands each remaining line to the line parser.
 */
#include "usb/adb_devices.h"

#include <cstddef>

#include "base/unicode.h"

namespace hv::usb {

std::optional<std::string> parse_adb_device_line(std::string_view line) {
  auto [serial, state] = base::first_two_tokens(line);
  if (state != "device") return std::nullopt;
  return std::string(serial);
}

std::vector<std::string> parse_adb_device_list(std::string_view output) {
  std::vector<std::string> serials;
  bool header = true;
  while (!output.empty()) {
    std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view{} : output.substr(end + 1);
    // Without this, a CR LF line would leave "device\r" as the state token, which would not equal
    // "device".
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (header) {
      header = false;
      continue;
    }
    if (auto serial = parse_adb_device_line(line)) serials.push_back(std::move(*serial));
  }
  return serials;
}

}  // namespace hv::usb
