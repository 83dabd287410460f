#include "server/logger.h"

#include <spdlog/sinks/stdout_color_sinks.h>

namespace hv::server {

std::shared_ptr<spdlog::logger> logger() {
  // Looked up on every call, so a logger registered later (by the program or a test) takes over.
  if (auto existing = spdlog::get("server")) return existing;
  try {
    return spdlog::stdout_color_mt("server");
  } catch (const spdlog::spdlog_ex&) {
    return spdlog::get("server");
  }
}

}  // namespace hv::server
