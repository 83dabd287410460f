// Video-channel figures on loopback, against the real server: H.264 packets of 20 KiB, 200 KiB and 4 MiB
// streamed by one phone, each turned into its event's JSON text and handed to a sink that takes the text;
// C++ allocations per packet in steady state (an operator new hook counts them); the encoder alone; and
// the server's CPU for a 4K60-like stream. Compare with tls_baseline bulk --b64 --chunk N and
// base64_baseline run beside it.
//
//   video_channel_bench [--bytes N] [--runs N] [--only stream|encoder|live] [--live-seconds N]
//
// The phone is a lean blocking OpenSSL client built like tls_baseline's client: each packet (header and
// payload) goes out in one SSL_write from a buffer built once.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/io_context_pool.h"
#include "base/tls_identity.h"
#include "state/app_state.h"
#include "tls_client.h"
#include "video/video_server.h"

namespace {

// Counts every C++ allocation made through the replaced operator new below; stream() reads it
// before and after its timed phase and divides by the packets sent, so relaxed ordering is enough
// for those totals.
std::atomic<std::uint64_t> g_allocations{0};

// Kept out of line: a free() inlined into a caller of operator new reads to the compiler as a mismatch.
[[gnu::noinline]] void release(void* p) noexcept {
  std::free(p);
}

}  // namespace

// Counts the allocation and asks malloc for at least one byte, so a zero-size request still gets
// its own pointer; a failed malloc throws std::bad_alloc as operator new must.
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Forwards to the scalar form so an array allocation is counted exactly once.
void* operator new[](std::size_t size) {
  return ::operator new(size);
}
// aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up: 100
// bytes at 64-byte alignment become (100 + 63) / 64 * 64 = 128.
void* operator new(std::size_t size, std::align_val_t align) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  const std::size_t a = static_cast<std::size_t>(align);
  if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return ::operator new(size, align);
}
// Every delete form goes to release(), because free() takes memory from both malloc and
// aligned_alloc.
void operator delete(void* p) noexcept {
  release(p);
}
void operator delete[](void* p) noexcept {
  release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  release(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  release(p);
}

namespace {

using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;

// Serves as TlsClient's Fail callback and for setup errors: it prints the OpenSSL error queue too,
// then aborts, so callers can rely on it not returning.
[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "video_channel_bench: %s\n", what);
  ERR_print_errors_fp(stderr);
  std::abort();
}

// Reads CPU time for the calling thread only, which is why io_cpu_seconds() runs it on the
// connection thread instead of calling it directly.
double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Sorts a copy and returns the element at size / 2, the upper middle for even counts (of 4 values,
// index 2); the vector must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Takes each event's JSON text as the main window would get it: reads it, keeps nothing.
class SinkShell final : public hv::state::Shell {
 public:
  void emit(std::string_view, std::string) override {}
  // Reads one byte from the middle of the payload so the text is really touched, and adds its
  // length to bytes_. Only "mirror-video-chunk" events count as chunks; the release store pairs
  // with the acquire load in chunks() that the waiting thread polls.
  void emit_to(std::string_view, std::string_view event, std::string_view payload) override {
    checksum_ += static_cast<unsigned char>(payload[payload.size() / 2]);
    bytes_.fetch_add(payload.size(), std::memory_order_relaxed);
    if (event == "mirror-video-chunk") chunks_.fetch_add(1, std::memory_order_release);
  }
  void set_tray_tooltip(std::string_view, std::string_view) override {}
  void show_main_window() override {}
  void toggle_dropzone(bool) override {}
  void show_dropzone_near_edge(const hv::state::DropzoneAnchor&) override {}
  void hide_auto_shown_dropzone() override {}

  std::uint64_t chunks() const { return chunks_.load(std::memory_order_acquire); }
  // Clears only the chunk count, which wait_for_chunks compares against absolute targets; bytes_
  // keeps adding up across runs.
  void reset() { chunks_ = 0; }

 private:
  std::atomic<std::uint64_t> chunks_{0};
  std::atomic<std::uint64_t> bytes_{0};
  unsigned checksum_ = 0;  // only the I/O thread that serves the session touches it
};

class Phone : public hv::bench::TlsClient {
 public:
  // Sends a length-framed hello whose token matches the entry Server puts in trusted_tokens, then
  // reads until it has the 4-byte length prefix plus the 11 bytes of {"ok":true}, and compares
  // only those 11 bytes.
  explicit Phone(std::uint16_t port) : TlsClient(port, die) {
    write_all(frame(R"({"authToken":"bench-token","codec":"h264","width":3840,"height":2160})"));
    char reply[64];
    int got = 0;
    while (got < 4 + 11) {
      const int n = SSL_read(ssl(), reply + got, static_cast<int>(sizeof reply) - got);
      if (n <= 0) die("no reply");
      got += n;
    }
    if (std::string_view(reply + 4, 11) != R"({"ok":true})") die("refused");
  }
  // Prefixes the body with its length as a big-endian 32-bit number: a 300-byte body gets 00 00 01
  // 2C in front of it.
  static std::string frame(std::string_view body) {
    std::string out(4, '\0');
    const auto n = static_cast<std::uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(n >> (24 - 8 * i));
    return out + std::string(body);
  }
};

// Builds one packet in the layout the server reads: a big-endian header of payload size (4 bytes),
// flags (1), a and b (4 each) and a fixed 8-byte value, so 21 bytes before `size` bytes of
// hash-based filler. Callers pass width and height as a and b for pictures, and 48'000 and 2 for
// audio.
std::string packet(std::uint8_t flags, std::uint32_t a, std::uint32_t b, std::size_t size) {
  std::string out;
  const auto put = [&out](std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  put(size, 4);
  put(flags, 1);
  put(a, 4);
  put(b, 4);
  put(123456789, 8);
  for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<char>(i * 2654435761u >> 13));
  return out;
}

struct Server {
  // One connection thread, so io_cpu_seconds() covers all the session work on the server side.
  Server() : pool(1) {
    auto identity = hv::base::generate_tls_identity("127.0.0.1", "bench");
    if (!identity) die("identity");
    hv::state::StateInner inner;
    inner.app_handle = sink;
    inner.trusted_tokens["phone"] = "bench-token";
    state = hv::state::make_app_state(std::move(inner), std::move(*identity), nullptr, false,
                                      std::make_shared<hv::state::ProcessFlags>());
    hv::video::VideoServerSettings settings;
    settings.bind_host = "127.0.0.1";
    settings.port = 0;
    auto bound =
        asio::co_spawn(io, hv::video::run_video_server(state, sessions, settings, pool), asio::use_future);
    // The accept loop runs on its own thread; bound.get() blocks until run_video_server reports
    // the endpoint it bound, and port 0 lets the system choose the port.
    thread = std::thread([this] { io.run(); });
    auto endpoint = bound.get();
    if (!endpoint) die("bind");
    port = endpoint->port();
  }
  // Stops the accept loop and joins its thread before stopping the connection pool.
  ~Server() {
    io.stop();
    thread.join();
    pool.stop();
  }

  // CPU time of the one connection thread so far.
  double io_cpu_seconds() {
    std::promise<double> cpu;
    // With a pool of one, next() is the connection thread; the caller blocks until that thread has
    // run the lambda and set the promise.
    asio::post(pool.next(), [&cpu] { cpu.set_value(thread_cpu_seconds()); });
    return cpu.get_future().get();
  }

  void wait_for_chunks(std::uint64_t n) {
    // Polled rarely: a waiter waking often would take CPU from the threads measured.
    while (sink->chunks() < n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  std::shared_ptr<SinkShell> sink = std::make_shared<SinkShell>();
  hv::video::VideoSessions sessions;
  hv::state::AppState state;
  hv::base::IoContextPool pool;
  asio::io_context io;
  std::thread thread;
  std::uint16_t port = 0;
};

// Sends at least 64 packets per run, otherwise total_bytes / size: 1 GiB in 4 MiB packets gives
// 256. Each run opens a new Phone, and so a new session, after resetting the chunk count. The
// first 16 packets warm up and stay out of the time, allocation and CPU figures.
void stream(Server& server, std::size_t size, std::uint64_t total_bytes, int runs) {
  const std::string bytes = packet(0x00, 3840, 2160, size);
  const std::uint64_t count = std::max<std::uint64_t>(64, total_bytes / size);
  constexpr std::uint64_t kWarmUp = 16;
  std::vector<double> rates;
  std::vector<double> allocations;
  std::vector<double> cpu;
  for (int run = 0; run < runs; ++run) {
    server.sink->reset();
    Phone phone(server.port);
    for (std::uint64_t i = 0; i < kWarmUp; ++i) phone.write_all(bytes);
    server.wait_for_chunks(kWarmUp);
    const double cpu0 = server.io_cpu_seconds();
    const std::uint64_t allocations0 = g_allocations.load();
    const auto start = Clock::now();
    for (std::uint64_t i = kWarmUp; i < count; ++i) phone.write_all(bytes);
    server.wait_for_chunks(count);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    allocations.push_back(static_cast<double>(g_allocations.load() - allocations0) /
                          static_cast<double>(count - kWarmUp));
    cpu.push_back(server.io_cpu_seconds() - cpu0);
    // The rate counts payload bytes only, not the 21-byte headers; CPU seconds are then divided by
    // wall seconds, giving a fraction of one core.
    rates.push_back(static_cast<double>((count - kWarmUp) * size) / seconds / 1e6);
    cpu.back() /= seconds;
  }
  std::printf("stream h264 chunk=%zu packets=%llu: %.1f MB/s payload (median of %d; runs", size,
              static_cast<unsigned long long>(count), median(rates), runs);
  for (double r : rates) std::printf(" %.1f", r);
  std::printf("), %.3f allocations/packet, server I/O thread %.0f%% of a core\n", median(allocations),
              100 * median(cpu));
}

// For each size, seven trials that each repeat the encoding for at least 0.2 s; clearing `out`
// keeps its capacity, so later passes measure encoding rather than growth.
void encoder_alone() {
  for (const std::size_t size :
       {std::size_t{20 * 1024}, std::size_t{200 * 1024}, std::size_t{4 * 1024 * 1024}}) {
    std::vector<unsigned char> in(size);
    for (std::size_t i = 0; i < size; ++i) in[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
    std::string out;
    std::vector<double> rates;
    for (int trial = 0; trial < 7; ++trial) {
      std::uint64_t encoded = 0;
      const auto start = Clock::now();
      double seconds = 0;
      do {
        out.clear();
        hv::base::base64_append(in, out);
        encoded += size;
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
      } while (seconds < 0.2);
      rates.push_back(static_cast<double>(encoded) / seconds / 1e6);
    }
    std::printf("encoder base64_append %zu bytes: %.0f MB/s input (median of 7)\n", size, median(rates));
  }
}

// 60 pictures a second averaging 100 KiB with a 1 MiB key frame each second, and 48 kHz stereo 16-bit
// audio in 20 ms blocks, paced in real time.
void live(Server& server, int seconds) {
  std::vector<std::string> pictures;
  // 59 pictures from 50 KiB to 149 KiB, picked by i * 1789 % 100; with the key frame they make the
  // 60 pictures of each second.
  for (int i = 0; i < 59; ++i)
    pictures.push_back(packet(0x00, 3840, 2160, 50 * 1024 + (i * 1789 % 100) * 1024));
  const std::string key = packet(0x01, 3840, 2160, 1024 * 1024);
  const std::string config = packet(0x02, 3840, 2160, 64);
  const std::string audio = packet(0x08, 48'000, 2, 3840);
  server.sink->reset();
  Phone phone(server.port);
  phone.write_all(config);
  const double cpu0 = server.io_cpu_seconds();
  const auto start = Clock::now();
  std::uint64_t sent = 0;
  // At 300 ticks a second, tick % 6 sends 50 audio blocks a second and tick % 5 sends 60 pictures,
  // the key frame first in each group of 60. Deadlines are measured from start, so late wake-ups
  // do not add up.
  for (int tick = 0; tick < seconds * 300; ++tick) {  // every 1/300 s: audio every 6th, pictures every 5th
    const auto due = start + std::chrono::microseconds(std::int64_t{tick} * 1'000'000 / 300);
    std::this_thread::sleep_until(due);
    if (tick % 6 == 0) phone.write_all(audio);
    if (tick % 5 == 0) {
      const int frame = (tick / 5) % 60;
      const std::string& p = frame == 0 ? key : pictures[frame - 1];
      phone.write_all(p);
      sent += p.size();
    }
  }
  // Waits for 60 chunks per second of pictures sent plus one more before the wall time and CPU are
  // taken.
  server.wait_for_chunks(1 + static_cast<std::uint64_t>(seconds) * 60);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = server.io_cpu_seconds() - cpu0;
  std::printf(
      "live 4K60-like (%.1f MB/s of pictures, 50 audio blocks/s) for %d s: server I/O thread %.1f%% of a "
      "core\n",
      static_cast<double>(sent) / wall / 1e6, seconds, 100 * cpu / wall);
}

}  // namespace

// Each option takes the next argument as its value; a trailing option without a value dies, an
// unknown one prints usage and exits with 2, and std::stoull/std::stoi throw on text that is not a
// number.
int main(int argc, char** argv) {
  std::uint64_t bytes = 1ull << 30;
  int runs = 3;
  int live_seconds = 10;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const auto value = [&] {
      if (i + 1 >= argc) die("missing value");
      return std::string(argv[++i]);
    };
    if (a == "--bytes") {
      bytes = std::stoull(value());
    } else if (a == "--runs") {
      runs = std::stoi(value());
    } else if (a == "--only") {
      only = value();
    } else if (a == "--live-seconds") {
      live_seconds = std::stoi(value());
    } else {
      std::fprintf(stderr,
                   "usage: video_channel_bench [--bytes N] [--runs N] [--only stream|encoder|live] "
                   "[--live-seconds N]\n");
      return 2;
    }
  }
  spdlog::set_level(spdlog::level::err);  // each phone's close ends its session with a warning
  // The encoder needs no server; with --only encoder the program returns before a Server is ever
  // built.
  if (only.empty() || only == "encoder") encoder_alone();
  if (only == "encoder") return 0;
  Server server;
  if (only.empty() || only == "stream") {
    for (const std::size_t size :
         {std::size_t{20 * 1024}, std::size_t{200 * 1024}, std::size_t{4 * 1024 * 1024}})
      stream(server, size, bytes, runs);
  }
  if (only.empty() || only == "live") live(server, live_seconds);
  return 0;
}
