// Control-link figures on loopback, against the real server: pairing latency, ping/pong round trip, and
// one-way mouse_move frame rates PC -> phone (the writer task) and phone -> PC (read + dispatch), from
// one phone and from 32 at once. Prints one line per figure; compare with tls_baseline msgs run beside it.
//
//   control_link_bench [--frames N] [--rtt N]

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "../tests/server/server_fixture.h"
#include "platform/linux/linux_phone_services.h"
#include "support/phone.h"

namespace {

using Clock = std::chrono::steady_clock;
using hv::testing::Phone;

double micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

Phone pair(hv::testing::ServerFixture& f, const std::string& id) {
  auto phone = Phone::connect(f.port);
  if (!phone) std::abort();
  auto reply = phone->pair(hv::testing::pin_request(id, "123456"));
  if (!reply || !reply->accepted) std::abort();
  if (!phone->receive_a<hv::protocol::MacroDeckSync>()) std::abort();
  return std::move(*phone);
}

void pairing_latency(hv::testing::ServerFixture& f) {
  std::vector<double> samples;
  for (int i = 0; i < 200; ++i) {
    const auto start = Clock::now();
    auto phone = Phone::connect(f.port);
    auto reply = phone->pair(hv::testing::pin_request("pair-" + std::to_string(i % 4), "123456"));
    samples.push_back(micros(Clock::now() - start));
    if (!reply || !reply->accepted) std::abort();
  }
  std::printf("pairing (TCP + TLS + PIN + settings save + reply): p50=%.0f us p99=%.0f us\n",
              percentile(samples, 0.5), percentile(samples, 0.99));
}

void ping_pong(hv::testing::ServerFixture& f, int n) {
  Phone phone = pair(f, "rtt");
  std::vector<double> samples;
  for (int i = 0; i < n + 2000; ++i) {
    const auto start = Clock::now();
    if (!phone.send(hv::protocol::Ping{i})) std::abort();
    auto pong = phone.receive_a<hv::protocol::Pong>();
    if (!pong) std::abort();
    if (i >= 2000) samples.push_back(micros(Clock::now() - start));
  }
  std::printf("ping/pong n=%d: rtt us p50=%.1f p99=%.1f\n", n, percentile(samples, 0.5),
              percentile(samples, 0.99));
}

// PC -> phone: a producer per phone keeps the phone's queue fed (a full queue drops, so it retries), and
// the phones count what arrives.
void pc_to_phone(hv::testing::ServerFixture& f, int phones, long frames_per_phone) {
  std::vector<Phone> clients;
  std::vector<hv::state::OutboxSender> senders;
  for (int i = 0; i < phones; ++i) {
    const std::string id = "out-" + std::to_string(phones) + "-" + std::to_string(i);
    clients.push_back(pair(f, id));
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
          std::this_thread::yield();
        }
      }
    });
    threads.emplace_back([&, i] {
      for (long n = 0; n < frames_per_phone; ++n) {
        if (!clients[i].receive_body()) std::abort();
      }
    });
  }
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("PC->phone mouse_move, %d phone(s): %.0f frames/s in all\n", phones,
              static_cast<double>(frames_per_phone) * phones / seconds);
}

// Phone -> PC: each phone sends its frames and then a ping; the pong comes back once every frame before it
// was read and dispatched.
void phone_to_pc(hv::testing::ServerFixture& f, int phones, long frames_per_phone) {
  std::vector<Phone> clients;
  for (int i = 0; i < phones; ++i)
    clients.push_back(pair(f, "in-" + std::to_string(phones) + "-" + std::to_string(i)));
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < phones; ++i) {
    threads.emplace_back([&, i] {
      for (long n = 0; n < frames_per_phone; ++n) {
        if (!clients[i].send(hv::protocol::PcMouseMove{3.5f, -1.25f})) std::abort();
      }
      if (!clients[i].send(hv::protocol::Ping{1}) || !clients[i].receive_a<hv::protocol::Pong>())
        std::abort();
    });
  }
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("phone->PC pc_mouse_move, %d phone(s): %.0f frames/s in all\n", phones,
              static_cast<double>(frames_per_phone) * phones / seconds);
}

}  // namespace

int main(int argc, char** argv) {
  long frames = 300000;
  int rtt = 20000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--frames") == 0) frames = std::atol(argv[i + 1]);
    if (std::strcmp(argv[i], "--rtt") == 0) rtt = std::atoi(argv[i + 1]);
  }
  spdlog::set_level(spdlog::level::warn);
  auto settings = hv::testing::short_limits();
  settings.heartbeat_timeout = std::chrono::seconds(50);
  const int io_threads =
      std::getenv("HV_BENCH_IO_THREADS") ? std::atoi(std::getenv("HV_BENCH_IO_THREADS")) : 4;
  hv::testing::ServerFixture f(settings, io_threads);
  hv::platform::LinuxInputInjector injector;  // sends nothing, like a headless PC
  f.services->injector = &injector;

  pairing_latency(f);
  ping_pong(f, rtt);
  pc_to_phone(f, 1, frames);
  pc_to_phone(f, 32, frames / 32);
  phone_to_pc(f, 1, frames);
  phone_to_pc(f, 32, frames / 32);
  return 0;
}
