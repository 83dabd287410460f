/*
 * Returns the logger named "state", looked up on every call.
 */
#include "state/logger.h"

#include "base/logger.h"

namespace hv::state {

std::shared_ptr<spdlog::logger> logger() {
  return base::named_logger("state");
}

}  // namespace hv::state
