/*
 * Gives the named logger that all discovery code writes to.
 */
#include "discovery/logger.h"

#include "base/logger.h"

namespace hv::discovery {

std::shared_ptr<spdlog::logger> logger() {
  return base::named_logger("discovery");
}

}  // namespace hv::discovery
