#include "state/logger.h"

#include <spdlog/sinks/stdout_color_sinks.h>

namespace hv::state {

std::shared_ptr<spdlog::logger> logger() {
  // Looked up on every call, so a logger registered later (by the program or a test) takes over.
  if (auto existing = spdlog::get("state")) return existing;
  try {
    return spdlog::stdout_color_mt("state");
  } catch (const spdlog::spdlog_ex&) {
    return spdlog::get("state");  // another thread registered it first
  }
}

}  // namespace hv::state
