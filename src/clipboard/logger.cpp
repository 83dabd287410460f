#include "clipboard/logger.h"

#include "base/logger.h"

namespace hv::clipboard {

std::shared_ptr<spdlog::logger> logger() {
  return base::named_logger("clipboard");
}

}  // namespace hv::clipboard
