#pragma once

#include <spdlog/spdlog.h>

#include <memory>
#include <string>

namespace hv::base {

// The logger registered under `name`, else a new standard-output logger registered under it. Each unit's
// own logger() calls this on every use, so a logger registered later (by the program or a test) takes
// over.
std::shared_ptr<spdlog::logger> named_logger(const std::string& name);

// The "base" logger.
std::shared_ptr<spdlog::logger> logger();

}  // namespace hv::base
