#pragma once

#include <spdlog/spdlog.h>

#include <memory>

namespace hv::google_auth {

// The "google_auth" logger.
std::shared_ptr<spdlog::logger> logger();

}  // namespace hv::google_auth
