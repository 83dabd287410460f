#pragma once

#include <functional>
#include <mutex>

namespace hv::discovery {

// The wake-up that makes discovery announce at once (after the linked account changed). Made once by the
// program and shared by everyone who may call `announce_now`. A wake-up sent while nobody listens is
// remembered, at most one, and reaches the next listener as soon as it starts listening.
class DiscoveryNotifier {
 public:
  // Sends one wake-up and returns at once; any thread may call it.
  void announce_now();

  // Makes `wake` the receiver of wake-ups (replacing any earlier one) and delivers a remembered wake-up
  // to it at once. `wake` runs on the thread that calls announce_now, under this notifier's lock: it must
  // only hand the wake-up on, never wait.
  void listen(std::function<void()> wake);

  // Stops delivering; later wake-ups are remembered again.
  void stop_listening();

 private:
  std::mutex mutex_;
  std::function<void()> wake_;
  bool pending_ = false;
};

}  // namespace hv::discovery
