/*
 * Gives the shared logger named "transfer" for this code's lines.
 */
#include "transfer/logger.h"

#include "base/logger.h"

namespace hv::transfer {

std::shared_ptr<spdlog::logger> logger() {
  return base::named_logger("transfer");
}

}  // namespace hv::transfer
