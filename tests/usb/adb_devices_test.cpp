#include "usb/adb_devices.h"

#include <gtest/gtest.h>

namespace hv::usb {
namespace {

TEST(ParseAdbDeviceLine, OnlyPhonesInTheDeviceStateGiveASerial) {
  struct Case {
    std::string_view line;
    std::optional<std::string> serial;
  };
  const Case cases[] = {
      {"S1\tdevice", "S1"},
      {"emulator-5554 device product:sdk model:x transport_id:1", "emulator-5554"},
      {"  R58M12ABC   device  ", "R58M12ABC"},
      {"192.168.1.5:5555\tdevice", "192.168.1.5:5555"},
      {"S1\u00A0device", "S1"},  // any Unicode white space separates
      {"S1\u3000device", "S1"},
      {"S2\tunauthorized", std::nullopt},
      {"S3\toffline", std::nullopt},
      {"S4\tno permissions (user in plugdev group); see [http://developer.android.com/tools/device.html]",
       std::nullopt},
      {"S5\tDevice", std::nullopt},  // exactly "device"
      {"S6\tdevices", std::nullopt},
      {"device", std::nullopt},  // one token
      {"", std::nullopt},
      {"   \t ", std::nullopt},
      {"List of devices attached", std::nullopt},
      {"* daemon started successfully", std::nullopt},
      {"S\xC2"
       "7\tdevice",
       "S\xC2"
       "7"},  // ill-formed bytes stay in the token
      {"S8\xC2\tdevice", "S8\xC2"},
      {"$(reboot);x\tdevice", "$(reboot);x"},  // taken as adb prints it; it only ever becomes one argument
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_adb_device_line(c.line), c.serial) << c.line;
  }
}

TEST(ParseAdbDeviceList, SkipsTheHeaderAndKeepsUsablePhonesInOrder) {
  struct Case {
    std::string_view output;
    std::vector<std::string> serials;
  };
  const Case cases[] = {
      {"List of devices attached\nS1\tdevice\nS2\tunauthorized\n", {"S1"}},
      {"List of devices attached\r\nB\tdevice\r\nA\tdevice\r\n\r\n", {"B", "A"}},
      {"List of devices attached\n\n", {}},
      {"", {}},
      {"X\tdevice\n", {}},                               // the first line is the header whatever it says
      {"List of devices attached\nS1\tdevice", {"S1"}},  // no final line feed
      {"List of devices attached\nS1\tdevice\r\r\n", {"S1"}},  // a stray carriage return is white space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_adb_device_list(c.output), c.serials) << c.output;
  }
}

}  // namespace
}  // namespace hv::usb
