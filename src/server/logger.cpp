/*
 * Hands the server's code the shared logger named "server".
 */
#include "server/logger.h"

#include "base/logger.h"

namespace hv::server {

std::shared_ptr<spdlog::logger> logger() {
  return base::named_logger("server");
}

}  // namespace hv::server
