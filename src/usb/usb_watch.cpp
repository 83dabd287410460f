/*
 * A coroutine on its own executor waits on a steady timer and hands each tick to the blocking
 * pool, where UsbWatch probes through the bridge. Each returned status is stored in the app state,
 * and an active bridge also tells the Wi-Fi phones to switch to the cable. UsbWatch's memory is
 * touched only by tick, and the loop awaits each tick before the next one, so ticks never overlap.
 */
#include "usb/usb_watch.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/next_tick.h"
#include "protocol/wire_message.h"
#include "state/outbox.h"
#include "usb/logger.h"

namespace hv::usb {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// Wraps the blocking tick as a coroutine so co_spawn can run it on the pool; `watch` stays alive
// because the loop awaits the result.
asio::awaitable<std::optional<records::UsbStatus>> tick_on_pool(UsbWatch& watch, Clock::time_point now) {
  co_return watch.tick(now);
}

}  // namespace

std::optional<records::UsbStatus> UsbWatch::tick(Clock::time_point now) {
  // With a retry time of 60 s and adb found missing at t=0, a tick at t=59.9 s truncates to 59 s
  // and is skipped, while a tick at t=60 s probes.
  if (adb_missing_ && missing_since_ &&
      std::chrono::duration_cast<std::chrono::seconds>(now - *missing_since_) <
          bridge_.settings().missing_retry) {
    return std::nullopt;
  }
  UsbProbeResult result = bridge_.probe_usb(last_serials_, adb_missing_);
  adb_missing_ = !result.adb_found;
  // Each probe that still finds adb missing restarts the wait, so with a 60 s retry the probes
  // fall at 0, 60 and 120 s.
  missing_since_ = adb_missing_ ? std::optional(now) : std::nullopt;
  // The list is kept even when no status is published, so the next probe compares against it.
  last_serials_ = std::move(result.serials);
  return std::move(result.status);
}

void signal_wifi_clients_usb(const state::AppState& state, std::uint16_t control_port) {
  std::vector<state::OutboxSender> wifi_phones;
  {
    // The read lock is held only while the outboxes are gathered; the messages are sent after it
    // is released.
    auto inner = state.inner->read();
    for (const auto& [id, entry] : inner->devices) {
      // Every device whose transport is anything other than "usb" counts as a Wi-Fi phone.
      if (entry.device.transport != "usb") wifi_phones.push_back(entry.outbox);
    }
  }
  if (wifi_phones.empty()) return;
  logger()->info("USB ADB ready — signaling {} Wi-Fi client(s) for seamless USB hot-swap",
                 wifi_phones.size());
  for (const auto& outbox : wifi_phones) {
    // The phone connects to its own loopback, and adb's reverse forwarding carries that port to
    // the same port on this machine.
    outbox.try_send(protocol::TransportSwitch{.mode = "usb", .ip = "127.0.0.1", .port = control_port});
  }
}

asio::awaitable<void> usb_watch_task(state::AppState state, UsbBridge& bridge,
                                     asio::thread_pool& blocking_pool) {
  UsbWatch watch(bridge);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto period = std::chrono::duration_cast<Clock::duration>(bridge.settings().watch_period);
  auto due = Clock::now();  // the first tick fires at once
  for (;;) {
    timer.expires_at(due);
    co_await timer.async_wait(asio::use_awaitable);
    const auto now = Clock::now();
    due = base::next_tick(due, now, period);

    std::optional<records::UsbStatus> status;
    try {
      // An exception thrown by the tick is caught here, and the loop waits for the next tick.
      status = co_await asio::co_spawn(blocking_pool, tick_on_pool(watch, now), asio::use_awaitable);
    } catch (const std::exception&) {
      continue;  // the memory is unchanged; the next tick tries again
    }
    if (!status) continue;
    const bool bridged = status->bridge_active;
    state::set_usb_status(state, std::move(*status));
    // reverse_ports[0] is the control port, by the order the settings give.
    if (bridged) signal_wifi_clients_usb(state, bridge.settings().reverse_ports[0]);
  }
}

}  // namespace hv::usb
