/*
 * Gives the video code its logger, the one base names "video".
 */
#include "video/logger.h"

#include "base/logger.h"

namespace hv::video {

std::shared_ptr<spdlog::logger> logger() {
  return base::named_logger("video");
}

}  // namespace hv::video
