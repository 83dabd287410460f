#include "discovery/logger.h"

#include <spdlog/sinks/stdout_color_sinks.h>

namespace hv::discovery {

std::shared_ptr<spdlog::logger> logger() {
  // Looked up on every call, so a logger registered later (by the program or a test) takes over.
  if (auto existing = spdlog::get("discovery")) return existing;
  try {
    return spdlog::stdout_color_mt("discovery");
  } catch (const spdlog::spdlog_ex&) {
    return spdlog::get("discovery");  // another thread registered it first
  }
}

}  // namespace hv::discovery
