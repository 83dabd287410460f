#include "transfer/logger.h"

#include <spdlog/sinks/stdout_color_sinks.h>

namespace hv::transfer {

std::shared_ptr<spdlog::logger> logger() {
  // Looked up on every call, so a logger registered later (by the program or a test) takes over.
  if (auto existing = spdlog::get("transfer")) return existing;
  try {
    return spdlog::stdout_color_mt("transfer");
  } catch (const spdlog::spdlog_ex&) {
    return spdlog::get("transfer");
  }
}

}  // namespace hv::transfer
