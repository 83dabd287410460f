#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/lan_address.h"
#include "discovery/lan_snapshot.h"
#include "discovery/notifier.h"
#include "discovery/reply_gate.h"
#include "platform/network_adapters.h"
#include "state/app_state.h"

namespace hv::discovery {

struct DiscoverySettings {
  // Where requests are heard ("0.0.0.0:{port}"); 0 picks a free port.
  std::uint16_t listen_port = 45870;
  // Where beacons are broadcast: the port phones listen on.
  std::uint16_t announce_port = 45870;
  // Announcement rhythm while no phone is connected (every third tick while phones are).
  std::chrono::milliseconds period{3000};
  // How long one reading of the adapters and routes serves requests and passes, so a burst of requests
  // lists them once.
  std::chrono::milliseconds adapters_fresh_for{2000};
  // The span in which one address gets at most ReplyRate::kRepliesPerWindow replies.
  std::chrono::milliseconds reply_window{1000};
};

// Per-address sockets, bound to (address, any port) with broadcast on, so their beacons leave through
// that address's adapter.
using InterfaceSockets = std::map<std::string, boost::asio::ip::udp::socket>;

// Removes, and so closes, every socket whose address is no longer one of `lan`.
void keep_current_interfaces(InterfaceSockets& sockets, const std::vector<base::LanAddress>& lan);

// The beacon's JSON built from the state under its read lock; `ip` is the given address, else the
// state's LAN address. The account tag is there only while an account is linked.
std::string build_discovery_beacon(const state::AppState& state, const std::optional<std::string>& ip);

// One announcement pass: sets the state's LAN address to `lan`'s (logging and emitting on a change), then
// broadcasts a beacon to 255.255.255.255 from `listening`, and for each LAN address one to its /24
// broadcast from `listening` and two (/24 and limited broadcast) from that address's own socket.
// Send failures are ignored; a per-address socket whose send fails is dropped and made anew next pass.
void announce_discovery(const state::AppState& state, boost::asio::ip::udp::socket& listening,
                        InterfaceSockets& sockets, const LanSnapshot& lan, std::uint16_t announce_port);

// The discovery task: answers requests (from neighbours only, a few a second to each address), announces
// at start, on its ticker and on wake-ups. Bind first
// to learn the port, then run; it runs until its executor stops. The adapters are listed on `blocking`
// (a pool for blocking work), never on the task's own executor.
class DiscoveryServer {
 public:
  // Binds the listening socket. On failure logs the WARN line and gives the system's error text.
  static std::expected<std::shared_ptr<DiscoveryServer>, std::string> bind(
      boost::asio::any_io_executor executor, state::AppState state,
      std::shared_ptr<DiscoveryNotifier> notifier, std::shared_ptr<const platform::NetworkAdapters> adapters,
      boost::asio::any_io_executor blocking, DiscoverySettings settings = {});

  boost::asio::ip::udp::endpoint local_endpoint() const;

  // Serves forever: requests, ticks and wake-ups, one at a time. The coroutine keeps the server alive.
  static boost::asio::awaitable<void> run(std::shared_ptr<DiscoveryServer> server);

  // Use bind().
  DiscoveryServer(boost::asio::strand<boost::asio::any_io_executor> strand,
                  boost::asio::ip::udp::socket socket, state::AppState state,
                  std::shared_ptr<DiscoveryNotifier> notifier,
                  std::shared_ptr<const platform::NetworkAdapters> adapters,
                  boost::asio::any_io_executor blocking, DiscoverySettings settings);

 private:
  boost::asio::awaitable<void> serve();
  boost::asio::awaitable<void> answer_requests();
  boost::asio::awaitable<void> tick();
  boost::asio::awaitable<void> wake_ups();
  boost::asio::awaitable<void> announce();
  // The last reading while it is fresh, else a new one made on the blocking executor.
  boost::asio::awaitable<LanSnapshot> current_lan();

  boost::asio::strand<boost::asio::any_io_executor> strand_;
  boost::asio::ip::udp::socket socket_;
  state::AppState state_;
  std::shared_ptr<DiscoveryNotifier> notifier_;
  std::shared_ptr<const platform::NetworkAdapters> adapters_;
  boost::asio::any_io_executor blocking_;
  DiscoverySettings settings_;
  std::optional<LanSnapshot> lan_;
  std::chrono::steady_clock::time_point lan_read_at_;
  InterfaceSockets interface_sockets_;
  std::uint8_t counter_ = 0;
  ReplyRate reply_rate_;
};

// Binds and serves; returns only when the socket cannot be bound.
boost::asio::awaitable<void> run_discovery(state::AppState state, std::shared_ptr<DiscoveryNotifier> notifier,
                                           std::shared_ptr<const platform::NetworkAdapters> adapters,
                                           boost::asio::any_io_executor blocking,
                                           DiscoverySettings settings = {});

}  // namespace hv::discovery
