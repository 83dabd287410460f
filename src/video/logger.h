#pragma once

#include <spdlog/spdlog.h>

#include <memory>

namespace hv::video {

// The "video" logger.
std::shared_ptr<spdlog::logger> logger();

}  // namespace hv::video
