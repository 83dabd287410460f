/*
 * Hands wake-ups to one registered receiver under a mutex, or holds one pending wake-up until
 * listen installs a receiver.
 */
#include "discovery/notifier.h"

namespace hv::discovery {

void DiscoveryNotifier::announce_now() {
  std::lock_guard lock(mutex_);
  if (wake_) {
    wake_();
  } else {
    pending_ = true;
  }
}

void DiscoveryNotifier::listen(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
  // An empty wake leaves a pending wake-up in place.
  if (wake_ && pending_) {
    pending_ = false;
    wake_();
  }
}

void DiscoveryNotifier::stop_listening() {
  std::lock_guard lock(mutex_);
  wake_ = nullptr;
}

}  // namespace hv::discovery
