#include "usb/logger.h"

#include <spdlog/sinks/stdout_color_sinks.h>

namespace hv::usb {

std::shared_ptr<spdlog::logger> logger() {
  // Looked up on every call, so a logger registered later (by the program or a test) takes over.
  if (auto existing = spdlog::get("usb")) return existing;
  try {
    return spdlog::stdout_color_mt("usb");
  } catch (const spdlog::spdlog_ex&) {
    return spdlog::get("usb");  // another thread registered it first
  }
}

}  // namespace hv::usb
