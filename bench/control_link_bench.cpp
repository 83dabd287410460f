// Control-link figures on loopback, against the real server: pairing latency, ping/pong round trip, and
// one-way mouse_move frame rates PC -> phone (the writer task) and phone -> PC (read + dispatch), from
// one phone and from 32 at once. Prints one line per figure; compare with tls_baseline msgs run beside it.
// "strangers": a paired phone's exchange by token (its request 50 ms after its TLS handshake, as a phone's
// stack may hold a small write back) while a stranger opens 300 bare connections a second from fresh
// addresses, against the server and, beside it, against a bare TLS listener that closes every connection
// but the phone's at once. The suite's stranger tests bound these exchanges only to catch a hang; their time
// is measured here, against the 2 s each must stay under.
//
//   control_link_bench [--frames N] [--rtt N] [--io-threads N] [--only NAME] [--phone-alone] [--exchanges N]
//
// The phones here are lean blocking OpenSSL clients built like tls_baseline's client (one write per
// frame, frames read out of a large buffer), so the phone side is not what is measured. --phone-alone
// runs them against a plain blocking OpenSSL peer instead of the server, to show what they manage alone.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../tests/support/server_fixture.h"
#include "../tests/support/stranger.h"
#include "base/tls_server_config.h"
#include "input/pc_control.h"
#include "lean_phone.h"
#include "protocol/frame.h"

namespace {

using namespace hv::bench;

void pairing_latency(std::uint16_t port) {
  std::vector<double> samples;
  for (int i = 0; i < 200; ++i) {
    const auto start = Clock::now();
    TlsPeer phone = connect_phone(port);
    phone.write_all(frame_of(pin_request("pair-" + std::to_string(i % 4))));
    auto reply = phone.next_message();
    samples.push_back(micros(Clock::now() - start));
    auto* response = std::get_if<hv::protocol::PairResponse>(&reply);
    if (response == nullptr || !response->accepted) die("pairing refused");
  }
  std::printf("pairing (TCP + TLS + PIN + settings save + reply): p50=%.0f us p99=%.0f us\n",
              percentile(samples, 0.5), percentile(samples, 0.99));
}

void ping_pong(std::uint16_t port, int n) {
  TlsPeer phone = pair(port, "rtt");
  const std::string ping = frame_of(hv::protocol::Ping{7});
  const int warm_up = 2000;
  std::vector<double> samples;
  samples.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n + warm_up; ++i) {
    const auto start = Clock::now();
    phone.write_all(ping);
    if (!std::holds_alternative<hv::protocol::Pong>(phone.next_message())) die("expected a pong");
    if (i >= warm_up) samples.push_back(micros(Clock::now() - start));
  }
  std::printf("ping/pong n=%d: rtt us p50=%.1f p99=%.1f\n", n, percentile(samples, 0.5),
              percentile(samples, 0.99));
}

// PC -> phone: a producer per phone keeps the phone's queue fed (a full queue drops, so it retries after a
// pause short beside the time the writer needs for a full queue, without taking a core from it), and the
// phones count the frames that arrive.
void pc_to_phone(hv::testing::ServerFixture& f, int phones, long frames_per_phone) {
  std::vector<TlsPeer> clients;
  std::vector<hv::state::OutboxSender> senders;
  for (int i = 0; i < phones; ++i) {
    const std::string id = "out-" + std::to_string(phones) + "-" + std::to_string(i);
    clients.push_back(pair(f.port, id));
    senders.push_back(f.state.inner->read()->devices.find(id)->outbox);
  }
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < phones; ++i) {
    threads.emplace_back([&, i] {
      for (long n = 0; n < frames_per_phone;) {
        if (senders[i].try_send(hv::protocol::MouseMove{3.5f, -1.25f})) {
          ++n;
        } else {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      }
    });
    threads.emplace_back([&, i] {
      for (long n = 0; n < frames_per_phone; ++n) {
        if (clients[i].next_body().empty()) die("connection closed");
      }
    });
  }
  for (auto& t : threads) t.join();
  std::printf("PC->phone mouse_move, %d phone(s): %.0f frames/s in all\n", phones,
              static_cast<double>(frames_per_phone) * phones / seconds_since(start));
}

// Phone -> PC: each phone sends its frames and then a ping; the pong comes back once every frame before it
// was read and dispatched.
void phone_to_pc(std::uint16_t port, int phones, long frames_per_phone) {
  std::vector<TlsPeer> clients;
  for (int i = 0; i < phones; ++i)
    clients.push_back(pair(port, "in-" + std::to_string(phones) + "-" + std::to_string(i)));
  const std::string move = frame_of(hv::protocol::PcMouseMove{3.5f, -1.25f});
  const std::string ping = frame_of(hv::protocol::Ping{1});
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < phones; ++i) {
    threads.emplace_back([&, i] {
      for (long n = 0; n < frames_per_phone; ++n) clients[i].write_all(move);
      clients[i].write_all(ping);
      while (!std::holds_alternative<hv::protocol::Pong>(clients[i].next_message())) {
      }
    });
  }
  for (auto& t : threads) t.join();
  std::printf("phone->PC pc_mouse_move, %d phone(s): %.0f frames/s in all\n", phones,
              static_cast<double>(frames_per_phone) * phones / seconds_since(start));
}

// The bench's phones against a plain blocking OpenSSL peer on the PC's side: one thread per connection
// that either swallows frames or sends mouse_move frames one write each, as tls_baseline does.
void phone_alone(hv::testing::ServerFixture& f, long frames) {
  auto tls = hv::base::build_tls_server_config(*f.state.tls);
  if (!tls) die("TLS config");
  SSL_CTX* ctx = (*tls)->context().native_handle();
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 4) != 0)
    die("listen");
  socklen_t length = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length);
  const std::uint16_t port = ntohs(addr.sin_port);
  auto accept_peer = [&] {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) die("accept");
    set_no_delay(fd);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) die("TLS accept");
    return TlsPeer(fd, ssl);
  };
  const std::string pc_move = frame_of(hv::protocol::MouseMove{3.5f, -1.25f});
  const std::string phone_move = frame_of(hv::protocol::PcMouseMove{3.5f, -1.25f});
  {
    std::thread pc([&] {
      TlsPeer peer = accept_peer();
      for (long n = 0; n < frames; ++n) peer.write_all(pc_move);
    });
    TlsPeer phone = connect_phone(port);
    const auto start = Clock::now();
    for (long n = 0; n < frames; ++n) {
      if (phone.next_body().empty()) die("connection closed");
    }
    std::printf("phone alone, receiving from a plain TLS writer: %.0f frames/s\n",
                static_cast<double>(frames) / seconds_since(start));
    pc.join();
  }
  {
    std::thread pc([&] {
      TlsPeer peer = accept_peer();
      for (long n = 0; n < frames; ++n) {
        if (peer.next_body().empty()) die("connection closed");
      }
    });
    TlsPeer phone = connect_phone(port);
    const auto start = Clock::now();
    for (long n = 0; n < frames; ++n) phone.write_all(phone_move);
    pc.join();
    std::printf("phone alone, sending to a plain TLS reader: %.0f frames/s\n",
                static_cast<double>(frames) / seconds_since(start));
  }
  ::close(listener);
}

// A token request from a phone that paired as `device_id`.
std::string token_request_frame(const std::string& device_id, const std::string& token) {
  hv::protocol::PairRequest request = pin_request(device_id);
  request.pin.reset();
  request.auth_token = token;
  return frame_of(request);
}

// One exchange as a phone makes it: TLS, 50 ms, the request, the reply. Milliseconds from the connect.
double lagging_exchange(std::uint16_t port, const std::string& request) {
  const auto start = Clock::now();
  TlsPeer phone = connect_phone(port);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  phone.write_all(request);
  auto reply = phone.next_message();
  auto* response = std::get_if<hv::protocol::PairResponse>(&reply);
  if (response == nullptr || !response->accepted) die("the phone's token was refused");
  return micros(Clock::now() - start) / 1000;
}

void print_exchanges(const char* against, std::vector<double> ms) {
  std::printf(
      "strangers, 300/s from fresh addresses, %zu exchanges against %s: median %.1f ms, p95 %.1f ms, "
      "slowest %.1f ms\n",
      ms.size(), against, percentile(ms, 0.5), percentile(ms, 0.95), *std::ranges::max_element(ms));
}

// A bare TLS listener on loopback: every connection but the phone's (from 127.0.0.1) closed at accept; the
// phone's served on a thread of its own: handshake, one frame read, an accepted PairResponse written.
class BareListener {
 public:
  explicit BareListener(SSL_CTX* ctx) : ctx_(ctx) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 128) != 0)
      die("listen");
    socklen_t length = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length);
    port = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~BareListener() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port = 0;

 private:
  void run() {
    hv::protocol::PairResponse accepted;
    accepted.accepted = true;
    const std::string reply = frame_of(accepted);
    while (!stop_) {
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      const int fd = ::accept(fd_, reinterpret_cast<sockaddr*>(&peer), &length);
      if (fd < 0) continue;
      if (peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) {
        ::close(fd);
        continue;
      }
      std::thread([this, fd, &reply] {
        set_no_delay(fd);
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, fd);
        TlsPeer phone(fd, ssl);
        if (SSL_accept(ssl) != 1 || phone.next_body().empty()) return;
        phone.write_all(reply);
      }).detach();
    }
  }
  SSL_CTX* ctx_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void strangers(hv::testing::ServerFixture& f, int exchanges) {
  TlsPeer paired = connect_phone(f.port);
  paired.write_all(frame_of(pin_request("phone-a")));
  auto reply = paired.next_message();
  auto* response = std::get_if<hv::protocol::PairResponse>(&reply);
  if (response == nullptr || !response->accepted || !response->auth_token) die("pairing refused");
  const std::string request = token_request_frame("phone-a", *response->auth_token);
  const auto measure = [&](std::uint16_t port) {
    hv::testing::Stranger stranger(hv::testing::FreshAddresses{{port}, 300});
    // Twice the slots (32): every slot is held before the first exchange.
    while (stranger.opened() < 64) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<double> ms;
    for (int i = 0; i < exchanges; ++i) ms.push_back(lagging_exchange(port, request));
    return ms;
  };
  print_exchanges("the server", measure(f.port));
  auto tls = hv::base::build_tls_server_config(*f.state.tls);
  if (!tls) die("TLS config");
  BareListener bare((*tls)->context().native_handle());
  print_exchanges("a bare TLS listener", measure(bare.port));
}

}  // namespace

int main(int argc, char** argv) {
  long frames = 300000;
  int rtt = 20000;
  int io_threads = 4;
  bool alone = false;
  std::string only;  // one figure's name: pairing, rtt, out (out1, out32), in (in1, in32), strangers
  int exchanges = 60;
  for (int i = 1; i < argc; ++i) {
    const bool has_value = i + 1 < argc;
    if (std::strcmp(argv[i], "--phone-alone") == 0) alone = true;
    if (has_value && std::strcmp(argv[i], "--frames") == 0) frames = std::atol(argv[++i]);
    if (has_value && std::strcmp(argv[i], "--rtt") == 0) rtt = std::atoi(argv[++i]);
    if (has_value && std::strcmp(argv[i], "--io-threads") == 0) io_threads = std::atoi(argv[++i]);
    if (has_value && std::strcmp(argv[i], "--only") == 0) only = argv[++i];
    if (has_value && std::strcmp(argv[i], "--exchanges") == 0) exchanges = std::atoi(argv[++i]);
  }
  std::signal(SIGPIPE, SIG_IGN);
  auto settings = hv::testing::test_limits();
  settings.heartbeat_timeout = std::chrono::seconds(50);
  hv::testing::ServerFixture f(settings, io_threads);
  // Phones that leave without a close notification are the bench's doing, not news.
  spdlog::set_level(spdlog::level::err);
  // Sends nothing, like a PC without a desktop session.
  struct : hv::platform::InputSynthesizer {
    std::size_t insert(std::span<const hv::platform::SynthRecord>) override { return 0; }
  } synthesizer;
  struct : hv::platform::SessionLocker {
    void lock_session() override {}
  } locker;
  hv::input::PcControl injector(synthesizer, locker);
  f.services->injector = &injector;

  if (alone) {
    phone_alone(f, frames);
    return 0;
  }
  std::printf("io threads: %d\n", io_threads);
  auto wanted = [&](std::string_view name) { return only.empty() || only == name; };
  if (wanted("pairing")) pairing_latency(f.port);
  if (wanted("rtt")) ping_pong(f.port, rtt);
  if (wanted("out") || wanted("out1")) pc_to_phone(f, 1, frames);
  if (wanted("out") || wanted("out32")) pc_to_phone(f, 32, frames / 32);
  if (wanted("in") || wanted("in1")) phone_to_pc(f.port, 1, frames);
  if (wanted("in") || wanted("in32")) phone_to_pc(f.port, 32, frames / 32);
  if (wanted("strangers")) strangers(f, exchanges);
  return 0;
}
