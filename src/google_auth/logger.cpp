/*
 * Answers base::named_logger's logger for the name "google_auth" on each call.
 */
#include "google_auth/logger.h"

#include "base/logger.h"

namespace hv::google_auth {

std::shared_ptr<spdlog::logger> logger() {
  return base::named_logger("google_auth");
}

}  // namespace hv::google_auth
