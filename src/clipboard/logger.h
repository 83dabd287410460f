#pragma once

#include <spdlog/spdlog.h>

#include <memory>

namespace hv::clipboard {

// The "clipboard" logger: the one registered under that name, else a new standard-output logger.
std::shared_ptr<spdlog::logger> logger();

}  // namespace hv::clipboard
