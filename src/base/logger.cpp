/*
 * Finds or creates spdlog loggers by name, making a coloured standard-output one when none is
 * registered.
 */
#include "base/logger.h"

#include <spdlog/sinks/stdout_color_sinks.h>

namespace hv::base {

std::shared_ptr<spdlog::logger> named_logger(const std::string& name) {
  if (auto existing = spdlog::get(name)) return existing;
  try {
    // stdout_color_mt throws when the name is already registered.
    return spdlog::stdout_color_mt(name);
  } catch (const spdlog::spdlog_ex&) {
    return spdlog::get(name);  // another thread registered it first
  }
}

std::shared_ptr<spdlog::logger> logger() {
  return named_logger("base");
}

}  // namespace hv::base
