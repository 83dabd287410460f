// Input: what "adb devices" printed. Every serial taken must be a whole token of a line whose second
// token is "device", so it can only ever become one argument of a later adb run.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "usb/adb_devices.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view output(reinterpret_cast<const char*>(data), size);
  const auto serials = hv::usb::parse_adb_device_list(output);

  std::size_t lines = 0;
  for (std::string_view rest = output; !rest.empty(); ++lines) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (auto serial = hv::usb::parse_adb_device_line(line)) {
      check(!serial->empty());
      check(serial->find_first_of(" \t\n\v\f\r") == std::string::npos);
      check(line.find(*serial) != std::string_view::npos);
      check(line.find("device") != std::string_view::npos);
    }
  }
  // The header line gives nothing; each other line at most one serial.
  check(serials.size() + 1 <= lines || serials.empty());
  for (const auto& serial : serials) check(output.find(serial) != std::string_view::npos && !serial.empty());
  return 0;
}
