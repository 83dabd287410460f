/*
 * Runs LAN discovery on one UDP socket. bind opens the listening socket on a new strand, and run
 * makes serve await three loops together on that strand. answer_requests replies to valid requests
 * from neighbours within the rate limit; tick announces on a fixed rhythm, thinned while phones
 * are connected; wake_ups announces at once on each notifier wake-up and resets the tick counter.
 * Both announcing loops go through announce, which takes a LAN snapshot (cached for a while, else
 * read on the blocking executor) and sends beacons from the listening socket and from the
 * per-address sockets kept in interface_sockets_.
 */
#include "discovery/discovery_server.h"

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <span>

#include "base/close_on_exec.h"
#include "base/next_tick.h"
#include "discovery/beacon.h"
#include "discovery/logger.h"
#include "discovery/ticker.h"

namespace hv::discovery {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using WakeChannel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

udp::endpoint limited_broadcast(std::uint16_t port) {
  return udp::endpoint(asio::ip::address_v4::broadcast(), port);
}

// Sends one datagram without waiting; a failure is the caller's to judge.
bool send(udp::socket& socket, const std::string& payload, const udp::endpoint& to) {
  boost::system::error_code error;
  // The error_code overload reports a failure instead of throwing, so a missing route or a closed
  // socket never ends the loops.
  socket.send_to(asio::buffer(payload), to, 0, error);
  return !error;
}

std::optional<udp::socket> bind_interface_socket(const asio::any_io_executor& executor,
                                                 const std::string& address) {
  boost::system::error_code error;
  // A LAN address that is not dotted IPv4 gets no socket. The caller then skips that address's own
  // sends for this pass.
  auto parsed = asio::ip::make_address_v4(address, error);
  if (error) return std::nullopt;
  udp::socket socket(executor);
  base::open_socket(socket, udp::v4(), error);
  if (error) return std::nullopt;
  boost::system::error_code ignored;
  socket.set_option(asio::socket_base::broadcast(true), ignored);  // a failure shows in the sends
  // Port 0 lets the system choose the source port. Binding to the address is what makes these
  // datagrams leave through its adapter.
  socket.bind(udp::endpoint(parsed, 0), error);
  if (error) return std::nullopt;
  return socket;
}

// Refreshes the state's LAN address; emits after the lock is gone.
void refresh_local_ip(const state::AppState& state, const std::string& current) {
  // set_local_ip gives the earlier address only when it changed, so an unchanged address neither
  // logs nor emits.
  const std::optional<std::string> earlier = state::set_local_ip(state, current);
  if (!earlier) return;
  logger()->info("LAN IP changed: {} -> {}", *earlier, current);
  state::emit_state_updated(state);
}

}  // namespace

void keep_current_interfaces(InterfaceSockets& sockets, const std::vector<base::LanAddress>& lan) {
  // Erasing an entry destroys its socket and so closes it.
  std::erase_if(sockets, [&](const auto& entry) {
    return std::none_of(lan.begin(), lan.end(), [&](const auto& a) { return a.address == entry.first; });
  });
}

std::string build_discovery_beacon(const state::AppState& state, const std::optional<std::string>& ip) {
  DiscoveryBeacon beacon;
  {
    // The read guard lives only in this block, so the lock is released before the JSON is written.
    auto inner = state.inner->read();
    beacon.device_id = inner->device_id;
    beacon.device_name = inner->device_name;
    beacon.ip = ip ? *ip : inner->local_ip;
    beacon.control_port = inner->control_port;
    beacon.tls_fingerprint = inner->tls_fingerprint;
    if (inner->google_account) beacon.account_tag = inner->google_account->account_tag;
  }
  return write_discovery_beacon(beacon);
}

void announce_discovery(const state::AppState& state, udp::socket& listening, InterfaceSockets& sockets,
                        const LanSnapshot& lan, std::uint16_t announce_port) {
  // Done first so that the beacon sent next already names the fresh local_ip.
  refresh_local_ip(state, lan.local_ip);
  send(listening, build_discovery_beacon(state, std::nullopt), limited_broadcast(announce_port));

  // Sockets of vanished addresses are dropped before the loop, so the loop only reuses sockets of
  // addresses still present.
  keep_current_interfaces(sockets, lan.lan);
  for (const auto& entry : lan.lan) {
    const std::string beacon = build_discovery_beacon(state, entry.address);
    boost::system::error_code error;
    auto broadcast_address = asio::ip::make_address_v4(entry.broadcast, error);
    // An address whose broadcast text is not IPv4 gets nothing this pass, not even from its own
    // socket.
    if (error) continue;
    const udp::endpoint subnet(broadcast_address, announce_port);
    send(listening, beacon, subnet);

    auto it = sockets.find(entry.address);
    if (it == sockets.end()) {
      // Sockets are created lazily and kept across passes. A failed bind leaves no entry, so the
      // next pass tries again.
      if (auto bound = bind_interface_socket(listening.get_executor(), entry.address)) {
        it = sockets.emplace(entry.address, std::move(*bound)).first;
      }
    }
    if (it == sockets.end()) continue;
    // Only a failed subnet send drops the socket; the limited-broadcast send after it is not
    // checked.
    if (!send(it->second, beacon, subnet)) {
      sockets.erase(it);  // bound again in the next pass
      continue;
    }
    send(it->second, beacon, limited_broadcast(announce_port));
  }
}

DiscoveryServer::DiscoveryServer(asio::strand<asio::any_io_executor> strand, udp::socket socket,
                                 state::AppState state, std::shared_ptr<DiscoveryNotifier> notifier,
                                 std::shared_ptr<const platform::NetworkAdapters> adapters,
                                 asio::any_io_executor blocking, DiscoverySettings settings)
    : strand_(std::move(strand)),
      socket_(std::move(socket)),
      state_(std::move(state)),
      notifier_(std::move(notifier)),
      adapters_(std::move(adapters)),
      blocking_(std::move(blocking)),
      settings_(settings),
      reply_rate_(settings.reply_window) {}

std::expected<std::shared_ptr<DiscoveryServer>, std::string> DiscoveryServer::bind(
    asio::any_io_executor executor, state::AppState state, std::shared_ptr<DiscoveryNotifier> notifier,
    std::shared_ptr<const platform::NetworkAdapters> adapters, asio::any_io_executor blocking,
    DiscoverySettings settings) {
  const std::string address = fmt::format("0.0.0.0:{}", settings.listen_port);
  // The socket is opened on this strand, so its completions and the three loops run one handler at
  // a time.
  auto strand = asio::make_strand(executor);
  udp::socket socket(strand);
  boost::system::error_code error;
  base::open_socket(socket, udp::v4(), error);
  // Bind is tried only if opening worked; either error ends in the same warning and error text.
  if (!error) socket.bind(udp::endpoint(asio::ip::address_v4::any(), settings.listen_port), error);
  if (error) {
    logger()->warn("Could not bind UDP discovery socket on {}: {}", address, error.message());
    return std::unexpected(error.message());
  }
  boost::system::error_code ignored;
  // Broadcast is needed for the announcement sends from this socket. A failure here only shows as
  // failed sends, which are ignored.
  socket.set_option(asio::socket_base::broadcast(true), ignored);
  logger()->info("UDP discovery listening on {}", address);
  return std::make_shared<DiscoveryServer>(std::move(strand), std::move(socket), std::move(state),
                                           std::move(notifier), std::move(adapters), std::move(blocking),
                                           settings);
}

// Returns a default endpoint instead of throwing when the socket cannot report one. With
// listen_port 0 this is how the chosen port is learned.
udp::endpoint DiscoveryServer::local_endpoint() const {
  boost::system::error_code error;
  return socket_.local_endpoint(error);
}

asio::awaitable<void> DiscoveryServer::run(std::shared_ptr<DiscoveryServer> server) {
  // Everything of the task runs on its strand: the counter, the per-address sockets and the sends are
  // touched by one handler at a time.
  co_await asio::co_spawn(server->strand_, server->serve(), asio::use_awaitable);
}

asio::awaitable<void> DiscoveryServer::serve() {
  using namespace asio::experimental::awaitable_operators;
  // The && operator waits for all three loops. If one throws, the others are cancelled and the
  // exception propagates.
  co_await (answer_requests() && tick() && wake_ups());
}

asio::awaitable<void> DiscoveryServer::answer_requests() {
  // One byte more than a request may have, so a longer datagram shows itself and is ignored rather than
  // read in part.
  std::array<std::uint8_t, kMaxRequestBytes + 1> buffer;
  udp::endpoint sender;
  for (;;) {
    auto [error, size] = co_await socket_.async_receive_from(asio::buffer(buffer), sender,
                                                             asio::as_tuple(asio::use_awaitable));
    // An aborted operation or a closed socket means shutdown and leaves the loop. Any other
    // receive error just waits for the next datagram.
    if (error == asio::error::operation_aborted || error == asio::error::bad_descriptor) co_return;
    // size is kMaxRequestBytes + 1 only when the datagram was longer than allowed, so such a
    // datagram is dropped whole.
    if (error || size > kMaxRequestBytes) continue;
    if (!is_discovery_request(std::span(buffer.data(), size))) continue;

    const LanSnapshot lan = co_await current_lan();
    // The neighbour test comes before the rate gate, so outside senders never take a slot in the
    // reply table.
    if (!is_neighbour(sender.address(), lan.subnets)) continue;
    // Checked last, so only requests that would be answered use up one of the address's replies.
    if (!reply_rate_.allow(sender.address(), std::chrono::steady_clock::now())) continue;
    std::optional<std::string> ip;
    // An IPv6 sender, v4-mapped ones included, gets no override, and the beacon names the state's
    // address.
    if (sender.address().is_v4()) ip = reply_address_for(sender.address().to_v4().to_bytes(), lan.lan);
    send(socket_, build_discovery_beacon(state_, ip), sender);
  }
}

asio::awaitable<void> DiscoveryServer::tick() {
  asio::steady_timer timer(strand_);
  auto due = std::chrono::steady_clock::now();  // the first tick fires at once
  for (;;) {
    // The timer waits for an absolute due time computed from the previous one, so delays in a pass
    // do not push later ticks back.
    timer.expires_at(due);
    co_await timer.async_wait(asio::use_awaitable);
    due = base::next_tick(due, std::chrono::steady_clock::now(),
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(settings_.period));
    // The phone count is read under the state lock at every tick, so the rhythm follows
    // connections as they come and go.
    const std::size_t phones = state_.inner->read()->devices.size();
    if (tick_runs_pass(counter_, phones)) co_await announce();
  }
}

asio::awaitable<void> DiscoveryServer::wake_ups() {
  // One place: a wake-up that comes while one is pending merges with it.
  auto channel = std::make_shared<WakeChannel>(strand_, 1);
  // The lambda holds the channel by shared_ptr, so the notifier calling it during teardown still
  // finds a live channel. concurrent_channel accepts try_send from any thread.
  notifier_->listen([channel] { channel->try_send(boost::system::error_code{}); });
  // However the loop ends, by cancellation or by an exception, the guard stops the notifier from
  // calling into this channel.
  struct StopListening {
    DiscoveryNotifier& notifier;
    ~StopListening() { notifier.stop_listening(); }
  } stop{*notifier_};
  for (;;) {
    co_await channel->async_receive(asio::use_awaitable);
    // With the counter at 0, the next tick with phones connected also runs a pass, because 0 is a
    // multiple of 3.
    counter_ = 0;
    co_await announce();
  }
}

asio::awaitable<void> DiscoveryServer::announce() {
  const LanSnapshot lan = co_await current_lan();
  announce_discovery(state_, socket_, interface_sockets_, lan, settings_.announce_port);
}

asio::awaitable<LanSnapshot> DiscoveryServer::current_lan() {
  // A reading younger than adapters_fresh_for is reused. With 2000 ms, a pass at 0 ms and a
  // request at 1500 ms share one reading, while a request at 2100 ms reads again.
  if (lan_ && std::chrono::steady_clock::now() - lan_read_at_ < settings_.adapters_fresh_for) co_return *lan_;
  // Listing adapters and reading the routing table are system calls that may block: they run on the
  // blocking executor and the task resumes on its strand with the result.
  auto read = [adapters = adapters_]() -> asio::awaitable<LanSnapshot> {
    co_return read_lan_snapshot(*adapters);
  };
  LanSnapshot fresh = co_await asio::co_spawn(blocking_, std::move(read), asio::use_awaitable);
  // The time is taken after the read finished, so freshness counts from when the data was read.
  lan_read_at_ = std::chrono::steady_clock::now();
  lan_ = fresh;
  co_return fresh;
}

asio::awaitable<void> run_discovery(state::AppState state, std::shared_ptr<DiscoveryNotifier> notifier,
                                    std::shared_ptr<const platform::NetworkAdapters> adapters,
                                    asio::any_io_executor blocking, DiscoverySettings settings) {
  // The executor of the awaiting coroutine becomes the base of the server's strand.
  auto server =
      DiscoveryServer::bind(co_await asio::this_coro::executor, std::move(state), std::move(notifier),
                            std::move(adapters), std::move(blocking), settings);
  // bind has already logged the failure, so the coroutine just returns.
  if (!server) co_return;
  co_await DiscoveryServer::run(std::move(*server));
}

}  // namespace hv::discovery
