#include "base/logger.h"

#include <spdlog/sinks/stdout_color_sinks.h>

namespace hv::base {

std::shared_ptr<spdlog::logger> logger() {
  // Looked up on every call (this unit logs rarely), so a logger registered later takes over.
  if (auto existing = spdlog::get("base")) return existing;
  try {
    return spdlog::stdout_color_mt("base");
  } catch (const spdlog::spdlog_ex&) {
    return spdlog::get("base");  // another thread registered it first
  }
}

}  // namespace hv::base
