/*
 * Gives the logger named "usb" that the USB code logs through.
 */
#include "usb/logger.h"

#include "base/logger.h"

namespace hv::usb {

std::shared_ptr<spdlog::logger> logger() {
  return base::named_logger("usb");
}

}  // namespace hv::usb
