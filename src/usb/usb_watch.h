#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/device.h"
#include "state/app_state.h"
#include "usb/usb_bridge.h"

namespace boost::asio {
class thread_pool;
}

namespace hv::usb {

// What the watcher remembers between ticks, and its decision at each one.
class UsbWatch {
 public:
  explicit UsbWatch(UsbBridge& bridge) : bridge_(bridge) {}

  // One tick at `now`. While adb was missing at the last probe and fewer whole seconds than the retry
  // time have passed since, nothing is done. Otherwise probes (blocking: run it on the blocking pool) and
  // gives the status to publish, if any. A probe that throws leaves the memory as it was.
  std::optional<records::UsbStatus> tick(std::chrono::steady_clock::time_point now);

 private:
  UsbBridge& bridge_;
  std::optional<std::vector<std::string>> last_serials_;
  bool adb_missing_ = false;
  std::optional<std::chrono::steady_clock::time_point> missing_since_;
};

// Asks every phone connected over Wi-Fi to reconnect through the cable at 127.0.0.1:`control_port`. The
// messages are offered without waiting; a phone whose queue is full or closed stays on Wi-Fi.
void signal_wifi_clients_usb(const state::AppState& state, std::uint16_t control_port = 45871);

// The watcher: a tick at once and then every watch period (missed ticks skipped); each probe runs on
// `blocking_pool`; a status that changed is published, and a bridge that became active moves the Wi-Fi
// phones over. Runs until its executor stops.
boost::asio::awaitable<void> usb_watch_task(state::AppState state, UsbBridge& bridge,
                                            boost::asio::thread_pool& blocking_pool);

}  // namespace hv::usb
