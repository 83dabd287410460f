// The discovery task on real sockets. Every test runs in a network namespace of its own, with loopback and
// one interface d0 (10.77.0.1/24), so its broadcasts cannot leave the machine.

#include "discovery/discovery_server.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <mutex>
#include <thread>

#include "discovery/beacon.h"
#include "platform_linux/linux_network_adapters.h"
#include "support/log_capture.h"
#include "support/missing_facility.h"
#include "support/private_network.h"
#include "support/state_fixture.h"

namespace hv::discovery {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace std::chrono_literals;

const std::string kFingerprint(64, 'a');

std::string beacon_json(const std::string& ip, std::optional<std::string> account_tag = std::nullopt) {
  return write_discovery_beacon(DiscoveryBeacon{.device_id = "pc-device-id",
                                                .device_name = "Bàn làm việc",
                                                .ip = ip,
                                                .control_port = 45871,
                                                .tls_fingerprint = kFingerprint,
                                                .account_tag = std::move(account_tag)});
}

// A blocking UDP socket of the test with a receive deadline.
class TestSocket {
 public:
  TestSocket(asio::io_context& io, const udp::endpoint& at) : socket_(io, at) {}

  void send(std::string_view payload, const udp::endpoint& to) { socket_.send_to(asio::buffer(payload), to); }

  // The next datagram, or none within `wait_ms` (5 s).
  std::optional<std::string> receive(udp::endpoint* from = nullptr, int wait_ms = 5000) {
    // Asio retries a receive that a socket timeout ended, so the deadline is a poll of our own.
    pollfd ready{.fd = socket_.native_handle(), .events = POLLIN, .revents = 0};
    if (::poll(&ready, 1, wait_ms) != 1) return std::nullopt;
    std::array<char, 4096> buffer;
    udp::endpoint sender;
    boost::system::error_code error;
    std::size_t n = socket_.receive_from(asio::buffer(buffer), sender, 0, error);
    if (error) return std::nullopt;
    if (from) *from = sender;
    return std::string(buffer.data(), n);
  }

  std::uint16_t port() const { return socket_.local_endpoint().port(); }

 private:
  udp::socket socket_;
};

class DiscoveryServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto entered = hv::testing::enter_private_network(/*dummy=*/true); !entered) {
      HV_MISSING_FACILITY(entered.error());
    }
    blocking_.emplace(1);
    broadcasts_.emplace(test_io_, udp::endpoint(udp::v4(), 0));  // in the namespace, before the task runs
    auto inner = state().inner->write();
    inner->device_id = "pc-device-id";
    inner->device_name = "Bàn làm việc";
    inner->local_ip = "192.0.2.1";  // what the state was built with; the first pass corrects it
  }

  void TearDown() override {
    io_.stop();
    if (worker_.joinable()) worker_.join();
    // A listing still running on the pool resumes on the task's strand: it finishes before the next start
    // (or the end of the test) takes the task's context away.
    if (blocking_) {
      blocking_->join();
      blocking_.emplace(1);
    }
  }

  const state::AppState& state() { return test_state_.state; }

  // Binds the task on port 0, its beacons going to the listener's port, and runs it.
  udp::endpoint start(std::chrono::milliseconds period = 1h,
                      std::chrono::milliseconds adapters_fresh_for = DiscoverySettings{}.adapters_fresh_for,
                      std::chrono::milliseconds reply_window = DiscoverySettings{}.reply_window) {
    DiscoverySettings settings{.listen_port = 0,
                               .announce_port = broadcasts_->port(),
                               .period = period,
                               .adapters_fresh_for = adapters_fresh_for,
                               .reply_window = reply_window};
    auto server = DiscoveryServer::bind(io_.get_executor(), state(), notifier_, adapters_,
                                        blocking_->get_executor(), settings);
    EXPECT_TRUE(server.has_value());
    if (!server) return {};
    auto endpoint = (*server)->local_endpoint();
    asio::co_spawn(io_, DiscoveryServer::run(*server), asio::detached);
    worker_ = std::thread([this] { io_.run(); });
    return endpoint;
  }

  // The datagrams of one announcement pass.
  std::vector<std::string> receive_pass() {
    std::vector<std::string> pass;
    for (int i = 0; i < 4; ++i) {
      auto datagram = broadcasts_->receive();
      if (!datagram) break;
      pass.push_back(*datagram);
    }
    return pass;
  }

  state::testing::TestState test_state_;
  // Made in SetUp: its thread must start inside the private network.
  std::optional<asio::thread_pool> blocking_;
  asio::io_context io_;
  std::thread worker_;
  std::shared_ptr<DiscoveryNotifier> notifier_ = std::make_shared<DiscoveryNotifier>();
  std::shared_ptr<const platform::NetworkAdapters> adapters_ =
      std::make_shared<platform::LinuxNetworkAdapters>();
  asio::io_context test_io_;
  // Where the task's beacons arrive. Bound before the task starts, since its first pass goes out at once.
  std::optional<TestSocket> broadcasts_;
};

TEST_F(DiscoveryServerTest, ARequestIsAnsweredWithTheBeacon) {
  auto server = start();
  receive_pass();
  TestSocket phone(test_io_, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const udp::endpoint to(asio::ip::make_address("127.0.0.1"), server.port());

  phone.send(R"({"type":"discover","app":"Halvorantis"})", to);
  udp::endpoint from;
  auto reply = phone.receive(&from);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(from.port(), server.port());  // from the listening socket
  // Loopback shares no three octets with the LAN address, so the beacon carries the state's address.
  EXPECT_EQ(*reply, beacon_json(hv::testing::kDummyAddress));

  // A sender on the LAN gets the LAN address it shares a prefix with.
  TestSocket lan_phone(test_io_, udp::endpoint(asio::ip::make_address(hv::testing::kDummyAddress), 0));
  lan_phone.send(R"("discover" Halvorantis)",
                 udp::endpoint(asio::ip::make_address(hv::testing::kDummyAddress), server.port()));
  EXPECT_EQ(lan_phone.receive(), beacon_json(hv::testing::kDummyAddress));
}

// The namespace's real adapters, counting each listing and noting the thread that asked.
class CountingAdapters final : public platform::NetworkAdapters {
 public:
  std::optional<std::vector<platform::NetworkAdapter>> adapters() const override {
    note();
    return real_.adapters();
  }
  std::vector<std::string> default_route_interfaces() const override {
    note();
    return real_.default_route_interfaces();
  }
  std::pair<int, std::vector<std::thread::id>> reads() const {
    std::lock_guard lock(mutex_);
    return {reads_, threads_};
  }

 private:
  void note() const {
    std::lock_guard lock(mutex_);
    ++reads_;
    threads_.push_back(std::this_thread::get_id());
  }
  platform::LinuxNetworkAdapters real_;
  mutable std::mutex mutex_;
  mutable int reads_ = 0;
  mutable std::vector<std::thread::id> threads_;
};

TEST_F(DiscoveryServerTest, ABurstOfRequestsListsTheAdaptersOnceAndNeverOnTheTaskThread) {
  struct Case {
    const char* name;
    std::chrono::milliseconds fresh_for;
    int reads;  // the first pass's listing, then the burst's
  };
  constexpr int kBurst = 20;
  const Case cases[] = {
      {"within the time a listing is kept", 1h, 1},
      {"a listing kept for no time", 0ms, 1 + kBurst},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    io_.restart();
    auto counting = std::make_shared<CountingAdapters>();
    adapters_ = counting;
    auto server = start(1h, c.fresh_for);
    EXPECT_EQ(receive_pass().size(), 4u);
    // As many phones: one address is answered only a few times a second.
    std::vector<TestSocket> phones;
    for (int i = 0; i < kBurst; ++i) {
      const asio::ip::address_v4 address({127, 0, 0, static_cast<unsigned char>(10 + i)});
      phones.emplace_back(test_io_, udp::endpoint(address, 0));
    }
    const udp::endpoint to(asio::ip::make_address("127.0.0.1"), server.port());
    for (auto& phone : phones) phone.send(R"({"type":"discover","app":"Halvorantis"})", to);
    for (auto& phone : phones) EXPECT_EQ(phone.receive(), beacon_json(hv::testing::kDummyAddress));

    // The listing counts adapters() once; a route read (needed only without a qualifying address)
    // would count too.
    const auto [reads, threads] = counting->reads();
    EXPECT_EQ(reads, c.reads);
    EXPECT_EQ(std::count(threads.begin(), threads.end(), worker_.get_id()), 0);
  }
}

TEST_F(DiscoveryServerTest, DatagramsThatAreNoRequestGetNoAnswer) {
  auto server = start();
  receive_pass();
  TestSocket phone(test_io_, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const udp::endpoint to(asio::ip::make_address("127.0.0.1"), server.port());
  std::string oversized = R"({"type":"discover","app":"Halvorantis"})";
  oversized.resize(kMaxRequestBytes + 1, ' ');
  const std::string ignored[] = {
      R"({"type":"discover","app":"halvorantis"})",  // other letter case
      R"({"type":"discover","app":"HALVORANTIS"})",
      R"(discover Halvorantis)",  // marker without quotes
      R"({"type":"discover","app":"Other"})",
      "\"discover\" Halvorantis \xFF",  // not UTF-8
      oversized,
  };
  for (const auto& payload : ignored) phone.send(payload, to);
  // Requests are handled in arrival order: the first answer must be the one to this last request.
  std::string last = R"({"type":"discover","app":"Halvorantis","n":7})";
  last.resize(kMaxRequestBytes, ' ');  // exactly the largest request read
  phone.send(last, to);
  EXPECT_EQ(phone.receive(), beacon_json(hv::testing::kDummyAddress));
}

// Replies go only to neighbours: a public address on the loopback interface (which makes no subnet local) is
// not answered, while one in the subnet of a LAN adapter is, public or not.
TEST_F(DiscoveryServerTest, OnlyNeighboursAreAnswered) {
  ASSERT_TRUE(hv::testing::run_ip({"addr", "add", "198.51.100.7/24", "dev", "lo"}));
  ASSERT_TRUE(hv::testing::run_ip({"addr", "add", "203.0.113.1/24", "dev", "d0"}));
  auto server = start();
  const udp::endpoint to(asio::ip::make_address("127.0.0.1"), server.port());
  TestSocket far(test_io_, udp::endpoint(asio::ip::make_address("198.51.100.7"), 0));
  TestSocket lan(test_io_, udp::endpoint(asio::ip::make_address("203.0.113.1"), 0));
  TestSocket near(test_io_, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  far.send(R"("discover" Halvorantis)", to);
  lan.send(R"("discover" Halvorantis)", to);
  near.send(R"("discover" Halvorantis)", to);
  // Requests are handled in arrival order, and a reply over loopback lands as it is sent: once the last
  // sender has its answer, the first would have had its own.
  EXPECT_TRUE(near.receive().has_value());
  EXPECT_TRUE(lan.receive(nullptr, 0).has_value());
  EXPECT_FALSE(far.receive(nullptr, 0).has_value());
}

TEST_F(DiscoveryServerTest, OneAddressGetsAFewRepliesAWindow) {
  auto server = start(1h, DiscoverySettings{}.adapters_fresh_for, /*reply_window=*/1h);
  const udp::endpoint to(asio::ip::make_address("127.0.0.1"), server.port());
  TestSocket eager(test_io_, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  TestSocket other(test_io_, udp::endpoint(asio::ip::make_address("127.0.0.2"), 0));
  for (int i = 0; i < 10; ++i) eager.send(R"("discover" Halvorantis)", to);
  other.send(R"("discover" Halvorantis)", to);
  EXPECT_TRUE(other.receive().has_value());  // every earlier request has been handled
  int answered = 0;
  while (eager.receive(nullptr, 0)) ++answered;
  EXPECT_EQ(answered, ReplyRate::kRepliesPerWindow);
}

// Forged senders that fill the table of counted addresses within one window do not keep a phone asking for
// the first time from its answer.
TEST_F(DiscoveryServerTest, ANewSenderIsAnsweredAfterManyOthers) {
  auto server = start(1h, DiscoverySettings{}.adapters_fresh_for, /*reply_window=*/1h);
  const udp::endpoint to(asio::ip::make_address("127.0.0.1"), server.port());
  // One at a time, each answer awaited, so no request is lost to a full socket buffer.
  for (std::uint32_t i = 0; i < 1'100; ++i) {
    TestSocket forged(test_io_, udp::endpoint(asio::ip::address_v4(0x7f010000 + i), 0));  // 127.1.x.y
    forged.send(R"("discover" Halvorantis)", to);
    ASSERT_TRUE(forged.receive().has_value()) << i;
  }
  TestSocket phone(test_io_, udp::endpoint(asio::ip::make_address("127.0.0.2"), 0));
  phone.send(R"("discover" Halvorantis)", to);
  EXPECT_TRUE(phone.receive().has_value());
}

TEST_F(DiscoveryServerTest, AnnouncesAtStartAndCorrectsTheLanAddress) {
  hv::testing::LogCapture log("discovery");
  start();
  auto pass = receive_pass();
  const std::string beacon = beacon_json(hv::testing::kDummyAddress);
  // 255.255.255.255 from the listening socket, then for d0: its /24 broadcast from the listening
  // socket, and the /24 and the limited broadcast from the socket bound to 10.77.0.1.
  EXPECT_EQ(pass, (std::vector<std::string>{beacon, beacon, beacon, beacon}));

  EXPECT_EQ(state().inner->read()->local_ip, hv::testing::kDummyAddress);
  auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "info LAN IP changed: 192.0.2.1 -> 10.77.0.1"),
            lines.end());
  EXPECT_EQ(test_state_.shell->event_names(), std::vector<std::string>{"state-updated"});
}

TEST_F(DiscoveryServerTest, AnnounceNowSendsAtOnceWithTheAccountTag) {
  start();  // the next tick is an hour away
  receive_pass();
  {
    auto inner = state().inner->write();
    inner->google_account =
        records::GoogleAccount{.sub = "1", .email = "a@b.c", .account_tag = "0123456789abcdef"};
  }
  notifier_->announce_now();
  auto pass = receive_pass();
  ASSERT_EQ(pass.size(), 4u);
  EXPECT_EQ(pass[0], beacon_json(hv::testing::kDummyAddress, "0123456789abcdef"));
}

TEST_F(DiscoveryServerTest, AWakeUpBeforeTheTaskListensIsKept) {
  notifier_->announce_now();
  start();
  EXPECT_EQ(receive_pass().size(), 4u);  // the first tick
  EXPECT_EQ(receive_pass().size(), 4u);  // the remembered wake-up
}

TEST_F(DiscoveryServerTest, ATakenPortIsReportedAndLogged) {
  hv::testing::LogCapture log("discovery");
  asio::io_context io;
  udp::socket holder(io, udp::endpoint(udp::v4(), 0));
  const std::uint16_t port = holder.local_endpoint().port();
  auto server = DiscoveryServer::bind(io.get_executor(), state(), notifier_, adapters_,
                                      blocking_->get_executor(), DiscoverySettings{.listen_port = port});
  ASSERT_FALSE(server.has_value());
  EXPECT_EQ(server.error(), "Address already in use");
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{fmt::format(
                "warning Could not bind UDP discovery socket on 0.0.0.0:{}: Address already in use", port)});
}

TEST_F(DiscoveryServerTest, SocketsOfAddressesThatWentAwayAreClosed) {
  asio::io_context io;
  InterfaceSockets sockets;
  for (const char* address : {"127.0.0.1", hv::testing::kDummyAddress}) {
    sockets.emplace(address, udp::socket(io, udp::endpoint(asio::ip::make_address(address), 0)));
  }
  keep_current_interfaces(sockets, {{hv::testing::kDummyAddress, "10.77.0.255"}, {"10.9.9.9", "10.9.9.255"}});
  ASSERT_EQ(sockets.size(), 1u);
  EXPECT_EQ(sockets.begin()->first, hv::testing::kDummyAddress);
  keep_current_interfaces(sockets, {});
  EXPECT_TRUE(sockets.empty());
}

}  // namespace
}  // namespace hv::discovery
