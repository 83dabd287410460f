/*
 * Keeps the newest session's number and its stop signal consistent. begin claims a number and
 * swaps in the new sender under the mutex. forget drops only a sender that the ending session
 * still owns.
 */
#include "video/sessions.h"

namespace hv::video {

std::uint64_t VideoSessions::begin(StopSender stop) {
  std::optional<StopSender> replaced;  // fires as the function returns, after the mutex is released
  std::lock_guard lock(VIDEO_SESSION_STOP.mutex);
  const std::uint64_t number = VIDEO_SESSION_COUNTER.fetch_add(1);
  ACTIVE_VIDEO_SESSION.store(number);
  replaced = std::exchange(VIDEO_SESSION_STOP.sender, std::move(stop));
  VIDEO_SESSION_STOP.owner = number;
  return number;
}

void VideoSessions::forget(std::uint64_t session) {
  std::lock_guard lock(VIDEO_SESSION_STOP.mutex);
  // A newer session's sender is left alone, so ending an old session never disarms the new one's
  // stop.
  if (VIDEO_SESSION_STOP.owner != session || !VIDEO_SESSION_STOP.sender) return;
  VIDEO_SESSION_STOP.sender->disarm();
  VIDEO_SESSION_STOP.sender.reset();
}

}  // namespace hv::video
