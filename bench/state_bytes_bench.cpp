// What a window is sent when the state changes while the clipboard history holds pictures, in the real
// program on its headless host: 50 phone pictures of 480 x 360 (noisy, so their previews are as large as a
// screenshot's), then phone notifications. Figures, each for one run of the program named:
//   - the snapshot with every preview (the answer to get_app_state) and the program's memory before the
//     pictures and once they are in;
//   - one notification: bytes the window got, and the time until the state showing it arrived;
//   - a burst of 150 notifications sent over 5 s, to a window that reads at once and to one that reads
//     64 KiB every 100 ms: bytes in all, state lines, the time from the burst's last notification to the
//     state showing it, and the program's peak memory during the burst.
// Bytes are counted until the window has been quiet for 0.5 s after the state it waits for.
//
// With --desktop the program runs on its desktop host instead (an X server and a session bus of the bench's
// own), where the window is the real page in its web view, which the bench cannot read. It reports memory
// alone, of the program and of its web process: with an empty history, with the 50 pictures (each known to
// be stored once a second phone is sent it) and the peak while they came in, and for each of two bursts of
// 150 over 5 s the peak from the burst's start to 5 s after its last notification (the kernel's high-water
// mark, reset at the burst's start, where it may be reset; else sampled every 20 ms), and the settled figure
// then.
//
//   state_bytes_bench [--desktop] path/to/halvorantis [label]   (root: it enters a network namespace of its
//   own, since the program broadcasts discovery beacons; bench/state_bytes_bench.sh runs it beside a base
//   build)
#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "clipboard/picture_codec.h"
#include "lean_phone.h"
#include "support/local_socket.h"
#include "support/private_network.h"
#include "support/private_session.h"
#include "support/program_process.h"
#include "support/xvfb.h"

namespace {

using namespace hv::bench;
using namespace std::chrono_literals;

constexpr std::uint16_t kControlPort = 45871;
constexpr int kPictures = 50;
constexpr int kBurst = 150;

// The window: reads everything into a buffer and keeps what it read as lines.
class Window {
 public:
  explicit Window(const std::filesystem::path& socket_path)
      : fd_(hv::testing::connect_local_socket(socket_path)) {}
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return fd_ >= 0; }
  bool closed() const { return closed_; }

  bool write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads what comes within `wait` (at most `chunk` bytes in one read); false when nothing came.
  bool read_some(std::chrono::milliseconds wait, std::size_t chunk = 1 << 22) {
    if (closed_) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    const std::size_t at = pending_.size();
    pending_.resize(at + chunk);
    const ssize_t n = ::recv(fd_, pending_.data() + at, chunk, 0);
    pending_.resize(at + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    bytes += static_cast<std::size_t>(n);
    for (std::size_t nl; (nl = pending_.find('\n', scanned_)) != std::string::npos;) {
      lines.push_back(pending_.substr(0, nl));
      pending_.erase(0, nl + 1);
      scanned_ = 0;
    }
    scanned_ = pending_.size();
    return true;
  }

  // Reads until a line holds `needle` (true), the window closes or `limit` passes; then until it has been
  // quiet for 0.5 s. A slow window reads `chunk` bytes every `pause`.
  bool until_line_with(std::string_view needle, std::chrono::seconds limit, std::size_t chunk = 1 << 22,
                       std::chrono::milliseconds pause = 0ms) {
    const auto end = Clock::now() + limit;
    bool found = false;
    while (!found && !closed_ && Clock::now() < end) {
      const std::size_t from = lines.size();
      if (read_some(100ms, chunk) && pause.count() > 0) std::this_thread::sleep_for(pause);
      for (std::size_t i = from; i < lines.size() && !found; ++i) {
        if (lines[i].find(needle) != std::string::npos) {
          found = true;
          found_at = Clock::now();
        }
      }
    }
    while (!closed_ && read_some(500ms, chunk)) {
      if (pause.count() > 0) std::this_thread::sleep_for(pause);
    }
    return found;
  }

  std::size_t bytes = 0;
  std::vector<std::string> lines;
  Clock::time_point found_at{};

 private:
  int fd_ = -1;
  std::string pending_;
  std::size_t scanned_ = 0;
  bool closed_ = false;
};

// A figure in KiB of /proc/PID/status, such as "VmRSS:"; 0 when the process is gone.
std::size_t status_kib(pid_t pid, std::string_view field) {
  const std::string status = hv::app::testing::read_file("/proc/" + std::to_string(pid) + "/status");
  const auto at = status.find(field);
  return at == std::string::npos ? 0 : std::strtoull(status.c_str() + at + field.size(), nullptr, 10);
}

std::size_t rss_kib(pid_t pid) {
  return status_kib(pid, "VmRSS:");
}

// The program's web engine process (WebKitWebProcess, its child); 0 when it has none.
pid_t web_process_of(pid_t program) {
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
       it.increment(error)) {
    const std::string stat = hv::app::testing::read_file(it->path() / "stat");
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) continue;
    // The kernel cuts a process's name to 15 characters.
    if (stat.compare(open + 1, close - open - 1, "WebKitWebProces") != 0) continue;
    if (std::atoi(stat.c_str() + close + 4) == program) return std::atoi(it->path().filename().c_str());
  }
  return 0;
}

// The RSS of the program and, on the desktop host, of its web process, in KiB.
struct Memory {
  std::size_t program = 0;
  std::size_t web = 0;
};

class MemoryProbe {
 public:
  MemoryProbe(pid_t program, bool web) : program_(program), with_web_(web) {}
  Memory now() {
    Memory m{rss_kib(program_), 0};
    if (with_web_) {
      if (web_ == 0 || (m.web = rss_kib(web_)) == 0) {
        web_ = web_process_of(program_);
        if (web_ != 0) m.web = rss_kib(web_);
      }
    }
    return m;
  }

  // Starts the kernel's high-water marks of RSS (VmHWM) anew, so that high_water() holds the peak between
  // two samples too; false when the kernel refused.
  bool reset_high_water() {
    now();
    bool done = true;
    for (pid_t pid : {program_, web_}) {
      if (pid == 0) continue;
      std::ofstream refs("/proc/" + std::to_string(pid) + "/clear_refs");
      refs << "5";
      refs.flush();
      done = done && refs.good();
    }
    return done;
  }
  Memory high_water() const {
    return {status_kib(program_, "VmHWM:"), web_ != 0 ? status_kib(web_, "VmHWM:") : 0};
  }

 private:
  pid_t program_;
  bool with_web_;
  pid_t web_ = 0;
};

std::string memory_text(const Memory& m, bool web) {
  return web ? fmt::format("program {} MiB, web process {} MiB", m.program / 1024, m.web / 1024)
             : fmt::format("program {} MiB", m.program / 1024);
}

// The peak of each figure, sampled every 20 ms while it lives.
class PeakSampler {
 public:
  explicit PeakSampler(MemoryProbe& probe)
      : thread_([this, &probe] {
          while (!done_) {
            const Memory m = probe.now();
            peak_.program = std::max(peak_.program, m.program);
            peak_.web = std::max(peak_.web, m.web);
            std::this_thread::sleep_for(20ms);
          }
        }) {}
  PeakSampler(const PeakSampler&) = delete;
  PeakSampler& operator=(const PeakSampler&) = delete;
  ~PeakSampler() { stop(); }
  Memory stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return peak_;
  }

 private:
  std::atomic<bool> done_{false};
  Memory peak_;
  std::thread thread_;
};

// A 480 x 360 picture with the grain of a photo, as the phone sends it (Base64 PNG).
std::string picture_base64() {
  hv::clipboard::RgbaPicture picture;
  picture.width = 480;
  picture.height = 360;
  picture.pixels.resize(std::size_t{480} * 360 * 4);
  std::mt19937 noise(7);
  for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
    const auto pixel = i / 4;
    picture.pixels[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>((pixel % 480) / 2 + (noise() & 0x1f));
  }
  auto png = hv::clipboard::encode_png(picture);
  if (!png) die("encode");
  return hv::base::encode_base64(*png);
}

// The phone's message carrying picture `i` of the history.
hv::protocol::ClipboardImage picture_message(int i, const std::string& picture) {
  hv::protocol::ClipboardImage image;
  image.id = fmt::format("pic{}", i);
  image.mime = "image/png";
  image.base64_data = picture;
  image.width = 480;
  image.height = 360;
  image.hash = fmt::format("pic-hash{}", i);
  image.timestamp = 1'700'000'000'000 + i;
  image.source_device = "Pixel";
  return image;
}

std::string notification(int n) {
  hv::protocol::NotificationEvent event;
  event.key = fmt::format("0|com.chat|{}", n);
  event.app_name = "Chat";
  event.package_name = "com.chat";
  event.title = fmt::format("Nhóm bạn {}", n);
  event.text = "Tin nhắn mới trong cuộc trò chuyện, đủ dài như một tin nhắn thật của một người bạn.";
  event.timestamp = 1'700'000'000'000 + n;
  return frame_of(event);
}

std::string mib(std::size_t bytes) {
  return bytes >= 1 << 20 ? fmt::format("{:.1f} MiB", bytes / 1048576.0)
                          : fmt::format("{:.1f} KiB", bytes / 1024.0);
}

std::size_t state_lines(const Window& w, std::size_t from) {
  std::size_t n = 0;
  for (std::size_t i = from; i < w.lines.size(); ++i)
    n += w.lines[i].starts_with(R"({"event":"state-updated")");
  return n;
}

// Sends a burst of notifications from `first` over 5 s, from another thread; joined when it goes.
class BurstSender {
 public:
  BurstSender(TlsPeer& phone, int first)
      : thread_([this, &phone, first] {
          const auto start = Clock::now();
          for (int i = 0; i < kBurst; ++i) {
            std::this_thread::sleep_until(start + i * 5000ms / kBurst);
            phone.write_all(notification(first + i));
          }
          last_sent = Clock::now();
        }) {}
  BurstSender(const BurstSender&) = delete;
  BurstSender& operator=(const BurstSender&) = delete;
  ~BurstSender() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  Clock::time_point last_sent{};

 private:
  std::thread thread_;
};

// One burst of notifications from `first`, sent over 5 s; the window reads as `chunk`/`pause` say.
void burst(MemoryProbe& probe, TlsPeer& phone, Window& window, int first, const char* how, std::size_t chunk,
           std::chrono::milliseconds pause) {
  const std::size_t bytes0 = window.bytes;
  const std::size_t lines0 = window.lines.size();
  PeakSampler sampler(probe);
  BurstSender sender(phone, first);
  const bool found =
      window.until_line_with(fmt::format(R"("key":"0|com.chat|{}")", first + kBurst - 1), 120s, chunk, pause);
  sender.join();
  const Memory peak = sampler.stop();
  std::printf(
      "  burst of %d, window %s: %s in %zu state lines; last notification shown after %s; program peak "
      "%zu MiB%s\n",
      kBurst, how, mib(window.bytes - bytes0).c_str(), state_lines(window, lines0),
      found ? fmt::format("{:.0f} ms", micros(window.found_at - sender.last_sent) / 1000).c_str() : "never",
      peak.program / 1024, window.closed() ? " (the program closed the window)" : "");
}

// Two phones the program trusts from its settings: one sends, the other is sent each picture once it is
// stored.
constexpr char kSender[] = "bench-phone";
constexpr char kWatcher[] = "bench-watcher";
constexpr char kToken[] = "4f1c2e9a7b3d5f60182a4c6e8b0d2f4a";

hv::protocol::PairRequest trusted_request(const char* id) {
  hv::protocol::PairRequest request = pin_request(id);
  request.pin.reset();
  request.auth_token = kToken;
  return request;
}

// Whether the program listens on the control port (read from /proc, so the program sees no stray connection).
bool control_port_listening() {
  const std::string tcp = hv::app::testing::read_file("/proc/net/tcp");
  return tcp.find(fmt::format(":{:04X} 00000000:0000 0A", kControlPort)) != std::string::npos;
}

int run_desktop(const char* binary, const char* label, const std::filesystem::path& root) {
  using namespace hv::app::testing;
  std::filesystem::create_directories(root);
  hv::testing::Xvfb xvfb({.log = root / "xvfb.log"});
  if (!xvfb.ok()) die("no X server");
  auto environment = program_environment(root, "warn");
  environment.push_back("DISPLAY=" + xvfb.display());
  environment.push_back("HALVORANTIS_HOST=desktop");
  // No accessibility bridge: its registry's blocking calls can hold the windows up on a loaded machine.
  environment.push_back("NO_AT_BRIDGE=1");
  if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
    environment.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") + bus);
  const auto settings = root / "config" / "Halvorantis";
  std::filesystem::create_directories(settings);
  std::filesystem::permissions(settings, std::filesystem::perms::owner_all);
  std::ofstream(settings / "config.json") << fmt::format(
      R"({{"deviceId":"5d3f8a52-0c1e-4b7a-9e26-8f4d1c2b3a90","trustedTokens":{{"{}":"{}","{}":"{}"}}}})",
      kSender, kToken, kWatcher, kToken);

  auto pid = start_program(binary, environment, root / "out.log");
  if (!pid) die("the program did not start");
  MemoryProbe probe(*pid, true);
  for (int i = 0; i < 6000 && !(control_port_listening() && web_process_of(*pid) != 0); ++i)
    std::this_thread::sleep_for(10ms);
  if (!control_port_listening() || web_process_of(*pid) == 0) die("no listener or no web process");
  TlsPeer phone = hv::bench::pair(kControlPort, trusted_request(kSender));
  TlsPeer watcher = hv::bench::pair(kControlPort, trusted_request(kWatcher), 4 << 20);
  // The page has loaded and shown the phones by now; what it does next is not the bench's to see.
  std::this_thread::sleep_for(5s);
  const Memory empty = probe.now();
  const bool high_water = probe.reset_high_water();

  const std::string picture = picture_base64();
  for (int i = 0; i < kPictures; ++i) {
    const hv::protocol::ClipboardImage image = picture_message(i, picture);
    phone.write_all(frame_of(image));
    for (bool stored = false; !stored;) {
      auto message = watcher.next_message();
      const auto* sent = std::get_if<hv::protocol::ClipboardImage>(&message);
      stored = sent != nullptr && sent->id == image.id;
    }
  }
  std::this_thread::sleep_for(5s);
  const Memory pictures = probe.now();
  std::printf("%s (desktop host): %s with an empty history; %s with %d pictures\n", label,
              memory_text(empty, true).c_str(), memory_text(pictures, true).c_str(), kPictures);
  if (high_water)
    std::printf("  peak (high-water mark) while the pictures came in: %s\n",
                memory_text(probe.high_water(), true).c_str());

  for (int round = 0; round < 2; ++round) {
    const bool burst_high_water = probe.reset_high_water();
    PeakSampler sampler(probe);
    BurstSender sender(phone, 1 + round * kBurst);
    sender.join();
    std::this_thread::sleep_until(sender.last_sent + 5s);
    const Memory sampled = sampler.stop();
    const Memory peak = burst_high_water ? probe.high_water() : sampled;
    const Memory settled = probe.now();
    std::printf(
        "  burst %d of %d: peak (%s) %s; 5 s after its last notification %s; peak above settled: program "
        "%+.1f MiB, web process %+.1f MiB\n",
        round + 1, kBurst, burst_high_water ? "high-water mark" : "sampled", memory_text(peak, true).c_str(),
        memory_text(settled, true).c_str(),
        (static_cast<double>(peak.program) - static_cast<double>(settled.program)) / 1024,
        (static_cast<double>(peak.web) - static_cast<double>(settled.web)) / 1024);
  }

  ::kill(*pid, SIGTERM);
  if (!wait_exit(*pid, std::chrono::seconds(20))) kill_program(*pid);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace hv::app::testing;
  const bool desktop = argc > 1 && std::string_view(argv[1]) == "--desktop";
  if (argc < 2 + desktop) {
    std::fprintf(stderr, "usage: state_bytes_bench [--desktop] path/to/halvorantis [label]\n");
    return 2;
  }
  // The desktop host's session bus is the bench's own (it runs itself again inside it).
  if (desktop) hv::testing::enter_private_dbus_session(argc, argv);
  const char* binary = argv[1 + desktop];
  const char* label = argc > 2 + desktop ? argv[2 + desktop] : binary;
  if (auto entered = hv::testing::enter_private_network(); !entered) {
    std::fprintf(stderr, "%s\n", entered.error().c_str());
    return 1;
  }
  const auto root =
      std::filesystem::temp_directory_path() / ("hv-state-bytes-bench-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  if (desktop) {
    const int code = run_desktop(binary, label, root);
    std::filesystem::remove_all(root);
    return code;
  }
  auto pid = start_program(binary, program_environment(root, "warn"), root / "out.log");
  if (!pid) return 1;
  const auto open_window = [&] {
    std::unique_ptr<Window> window;
    for (int i = 0; i < 3000 && !window; ++i) {
      auto client = std::make_unique<Window>(root / "run" / "halvorantis.sock");
      if (client->connected() && client->write_all("{\"window\":\"main\"}\n")) {
        window = std::move(client);
      } else {
        std::this_thread::sleep_for(10ms);
      }
    }
    if (!window) die("no window");
    return window;
  };
  auto window = open_window();
  window->write_all("{\"id\":1,\"cmd\":\"get_app_state\",\"args\":{}}\n");
  window->until_line_with(R"({"id":1,)", 30s);
  std::string pin;
  for (const std::string& line : window->lines) {
    if (const auto at = line.find(R"("pin":")"); line.starts_with(R"({"id":1,)") && at != std::string::npos)
      pin = line.substr(at + 7, 6);
  }
  std::this_thread::sleep_for(1s);
  MemoryProbe probe(*pid, false);
  const std::size_t empty_rss = rss_kib(*pid);
  TlsPeer phone = hv::bench::connect_phone(kControlPort);
  hv::protocol::PairRequest request = pin_request("bench-phone");
  request.pin = pin;
  phone.write_all(frame_of(request));
  // What the program sends the phone is left unread: its queue to the phone is bounded and drops.

  const std::string picture = picture_base64();
  for (int i = 0; i < kPictures; ++i) {
    phone.write_all(frame_of(picture_message(i, picture)));
    if (!window->until_line_with(fmt::format(R"("id":"pic{}")", i), 60s)) die("a picture never showed");
  }
  std::this_thread::sleep_for(1s);
  const std::size_t pictures_rss = rss_kib(*pid);

  // The page's start: the whole snapshot.
  window->lines.clear();
  window->write_all("{\"id\":2,\"cmd\":\"get_app_state\",\"args\":{}}\n");
  window->until_line_with(R"({"id":2,)", 30s);
  std::size_t snapshot_size = 0;
  for (const std::string& line : window->lines) {
    if (line.starts_with(R"({"id":2,)")) snapshot_size = line.size();
  }
  std::printf(
      "%s: the whole snapshot with %d pictures %s; program %zu MiB with an empty history, %zu MiB with "
      "the pictures\n",
      label, kPictures, mib(snapshot_size).c_str(), empty_rss / 1024, pictures_rss / 1024);

  const std::size_t bytes0 = window->bytes;
  const auto t0 = Clock::now();
  phone.write_all(notification(0));
  const bool one = window->until_line_with(R"("key":"0|com.chat|0")", 60s);
  std::printf("  one notification: %s to the window; shown after %s\n", mib(window->bytes - bytes0).c_str(),
              one ? fmt::format("{:.1f} ms", micros(window->found_at - t0) / 1000).c_str() : "never");

  burst(probe, phone, *window, 1, "reading at once", 1 << 22, 0ms);
  if (window->closed()) window = open_window();
  burst(probe, phone, *window, 1 + kBurst, "reading 64 KiB / 100 ms", 64 << 10, 100ms);
  std::this_thread::sleep_for(1s);
  std::printf("  program after the bursts: %zu MiB\n", rss_kib(*pid) / 1024);

  ::kill(*pid, SIGTERM);
  wait_exit(*pid, std::chrono::seconds(20));
  std::filesystem::remove_all(root);
  return 0;
}
