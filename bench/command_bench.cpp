// The touchpad's hot path end to end in the real program: direct_mouse_move calls on the host socket, each
// answered to the window and queued as a mouse_move frame for a paired phone, which reads the frames.
// Figures: pipelined calls per second (every call written without waiting, one write each; answers and
// frames read on their own threads) and one call's round trip (the call written, then its answer and its
// frame awaited), p50 and p99. Compare with tls_baseline msgs (its one-write-per-message rate) and
// msgs --rtt 50000 run beside it.
//
// The clients are lean, so they are not what is measured: the window is a blocking Unix socket whose lines
// are read out of a large buffer, the phone the benchmarks' blocking OpenSSL client (lean_phone.h). Each
// pipelined line ends with the CPU share of the client's threads and of the program: a client thread well
// under 100 % is waiting for the program, not holding it up.
//
//   command_bench [path/to/halvorantis] [pipelined calls] [round trips]   (root: it enters a network
//   namespace of its own, since the program broadcasts discovery beacons)
#include <fmt/format.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "json/value.h"
#include "lean_phone.h"
#include "support/local_socket.h"
#include "support/private_network.h"
#include "support/program_process.h"

namespace {

using namespace hv::bench;

constexpr std::uint16_t kControlPort = 45871;

// The window: whole-buffer writes, lines read out of a buffer that recv fills as far as it can.
class Window {
 public:
  explicit Window(const std::filesystem::path& socket_path)
      : fd_(hv::testing::connect_local_socket(socket_path)), buffer_(1 << 20) {}
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool connected() const { return fd_ >= 0; }

  bool write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // The next line without its newline, valid until the next call; none when the program has closed.
  std::optional<std::string_view> next_line() {
    while (true) {
      const char* start = buffer_.data() + begin_;
      if (const void* nl = std::memchr(start, '\n', end_ - begin_); nl != nullptr) {
        const auto length = static_cast<std::size_t>(static_cast<const char*>(nl) - start);
        begin_ += length + 1;
        return std::string_view(start, length);
      }
      if (begin_ > 0) {
        std::memmove(buffer_.data(), start, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
      }
      if (end_ == buffer_.size()) die("a line too long for the bench");
      const ssize_t n = ::recv(fd_, buffer_.data() + end_, buffer_.size() - end_, 0);
      if (n <= 0) return std::nullopt;
      end_ += static_cast<std::size_t>(n);
    }
  }

  // The next line that starts with `prefix`; the window also gets events.
  std::optional<std::string_view> line_starting(std::string_view prefix) {
    while (auto line = next_line()) {
      if (line->starts_with(prefix)) return line;
    }
    return std::nullopt;
  }

 private:
  int fd_ = -1;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

std::string move_call(int id) {
  return R"({"id":)" + std::to_string(id) + R"(,"cmd":"direct_mouse_move","args":{"dx":1,"dy":-1}})" + "\n";
}

std::string answer_prefix(int id) {
  return R"({"id":)" + std::to_string(id) + ",";
}

// Waits for the next mouse_move frame; false when the phone's link has closed.
bool next_move(TlsPeer& phone) {
  while (true) {
    const std::string_view body = phone.next_body();
    if (body.empty()) return false;
    if (body.find(R"("type":"mouse_move")") != std::string_view::npos) return true;
  }
}

std::optional<std::string> pin_of(Window& window) {
  if (!window.write_all(R"({"id":0,"cmd":"get_app_state","args":{}})"
                        "\n"))
    return std::nullopt;
  auto line = window.line_starting(answer_prefix(0));
  if (!line) return std::nullopt;
  auto reply = hv::json::parse(*line);
  if (!reply || reply->find("ok") == nullptr) return std::nullopt;
  return std::string(reply->find("ok")->find("pairing")->find("pin")->as_string());
}

// Waits up to 5 s for the program's control port to take connections.
bool control_port_open() {
  for (int i = 0; i < 500; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kControlPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (open) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::optional<TlsPeer> paired_phone(const std::string& pin) {
  if (!control_port_open()) return std::nullopt;
  TlsPeer phone = connect_phone(kControlPort);
  hv::protocol::PairRequest request = pin_request("bench-phone");
  request.pin = pin;
  phone.write_all(frame_of(request));
  auto reply = phone.next_message();
  auto* response = std::get_if<hv::protocol::PairResponse>(&reply);
  if (response == nullptr || !response->accepted) return std::nullopt;
  return phone;
}

double thread_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// User and system time so far of a process or thread, from its stat file.
double cpu_seconds(const std::filesystem::path& stat_file) {
  const std::string stat = hv::app::testing::read_file(stat_file);
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  unsigned long utime = 0, stime = 0;
  // Fields after the command name: state (3) ... utime (14), stime (15).
  if (std::sscanf(stat.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime,
                  &stime) != 2)
    return 0;
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// CPU seconds so far of each thread of `pid`, by thread id.
std::map<std::string, double> thread_cpu_of(pid_t pid) {
  std::map<std::string, double> out;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    out[task.path().filename().string()] = cpu_seconds(task.path() / "stat");
  }
  return out;
}

// The program's threads that were busy for at least a tenth of `seconds`, busiest first: "name tid NN%".
std::string busy_threads(pid_t pid, const std::map<std::string, double>& before,
                         const std::map<std::string, double>& after, double seconds) {
  std::vector<std::pair<double, std::string>> busy;
  for (const auto& [tid, cpu] : after) {
    auto it = before.find(tid);
    const double share = (cpu - (it == before.end() ? 0 : it->second)) / seconds;
    if (share < 0.1) continue;
    std::string name = hv::app::testing::read_file("/proc/" + std::to_string(pid) + "/task/" + tid + "/comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    busy.emplace_back(share, name + " " + tid);
  }
  std::sort(busy.rbegin(), busy.rend());
  std::string out;
  for (const auto& [share, who] : busy)
    out += fmt::format("{}{} {:.0f}%", out.empty() ? "" : ", ", who, 100 * share);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace hv::app::testing;
  const char* binary = argc > 1 ? argv[1] : std::getenv("HALVORANTIS_BINARY");
  const int pipelined = argc > 2 ? std::atoi(argv[2]) : 200000;
  const int round_trips = argc > 3 ? std::atoi(argv[3]) : 20000;
  if (binary == nullptr) {
    std::fprintf(stderr, "usage: command_bench path/to/halvorantis [pipelined calls] [round trips]\n");
    return 2;
  }
  if (auto entered = hv::testing::enter_private_network(); !entered) {
    std::fprintf(stderr, "%s\n", entered.error().c_str());
    return 1;
  }
  const auto root =
      std::filesystem::temp_directory_path() / ("hv-command-bench-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  auto pid = start_program(binary, program_environment(root, "warn"), root / "out.log");
  if (!pid) return 1;
  std::unique_ptr<Window> window;
  for (int i = 0; i < 3000 && !window; ++i) {
    auto client = std::make_unique<Window>(root / "run" / "halvorantis.sock");
    if (client->connected() && client->write_all(R"({"window":"main"})"
                                                 "\n")) {
      window = std::move(client);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  auto pin = window ? pin_of(*window) : std::nullopt;
  auto phone = pin ? paired_phone(*pin) : std::nullopt;
  if (!phone) {
    std::fprintf(stderr, "command_bench: the phone could not pair\n%s", read_file(root / "out.log").c_str());
    kill_program(*pid);
    return 1;
  }

  // One call at a time: written, then its answer and its frame awaited; the answer's own time is kept too.
  std::vector<double> round_trip_us;
  std::vector<double> answer_us;
  round_trip_us.reserve(static_cast<std::size_t>(round_trips));
  answer_us.reserve(static_cast<std::size_t>(round_trips));
  const int warm_up = 2000;
  for (int i = 1; i <= round_trips + warm_up; ++i) {
    const std::string call = move_call(i);
    const std::string prefix = answer_prefix(i);
    const auto t0 = Clock::now();
    const bool answered = window->write_all(call) && window->line_starting(prefix);
    const auto t1 = Clock::now();
    if (!answered || !next_move(*phone)) {
      std::fprintf(stderr, "command_bench: call %d got no %s\n%s", i, answered ? "frame" : "answer",
                   read_file(root / "out.log").c_str());
      kill_program(*pid);
      return 1;
    }
    if (i > warm_up) {
      answer_us.push_back(micros(t1 - t0));
      round_trip_us.push_back(micros(Clock::now() - t0));
    }
  }
  std::printf(
      "direct_mouse_move round trip (socket -> answer + phone frame, %d calls): p50 %.1f us, p99 %.1f us\n",
      round_trips, percentile(round_trip_us, 0.5), percentile(round_trip_us, 0.99));
  std::printf("  of which the answer alone (socket -> answer): p50 %.1f us, p99 %.1f us\n",
              percentile(answer_us, 0.5), percentile(answer_us, 0.99));

  // Pipelined: the writer never waits; a full phone queue drops frames, so frames are counted apart.
  std::vector<std::string> calls;
  calls.reserve(static_cast<std::size_t>(pipelined));
  for (int i = 0; i < pipelined; ++i) calls.push_back(move_call(1'000'000 + i));
  double writer_cpu = 0;
  double phone_cpu = 0;
  const std::filesystem::path program_stat = "/proc/" + std::to_string(*pid) + "/stat";
  const double program_cpu0 = cpu_seconds(program_stat);
  const auto threads0 = thread_cpu_of(*pid);
  const double window_cpu0 = thread_cpu_seconds();
  const auto t0 = Clock::now();
  std::thread writer([&] {
    for (const std::string& call : calls) {
      if (!window->write_all(call)) break;
    }
    writer_cpu = thread_cpu_seconds();
  });
  int frames = 0;
  std::atomic<bool> answered{false};
  std::thread reader([&] {
    // The last frames may have been dropped: it stops once every call has its answer and the link is quiet.
    while (frames < pipelined && !answered.load()) {
      if (!next_move(*phone)) break;
      ++frames;
    }
    phone_cpu = thread_cpu_seconds();
  });
  int answers = 0;
  while (answers < pipelined) {
    auto line = window->next_line();
    if (!line) break;
    if (line->starts_with(R"({"id":)")) ++answers;
  }
  const double answered_s = seconds_since(t0);
  const double window_cpu = thread_cpu_seconds() - window_cpu0;
  const double program_cpu = cpu_seconds(program_stat) - program_cpu0;
  const auto threads = thread_cpu_of(*pid);
  writer.join();
  answered = true;
  // The reader may wait in a read for frames that were dropped: a last call's frame wakes it.
  window->write_all(move_call(2'000'000'000));
  reader.join();
  std::printf(
      "direct_mouse_move pipelined: %d calls answered in %.3f s = %.0f calls/s; phone got %d frames; cpu: "
      "writer %.0f%%, window reader %.0f%%, phone %.0f%%, program %.0f%%\n",
      answers, answered_s, answers / answered_s, frames, 100 * writer_cpu / answered_s,
      100 * window_cpu / answered_s, 100 * phone_cpu / answered_s, 100 * program_cpu / answered_s);
  std::printf("  the program's busy threads: %s\n",
              busy_threads(*pid, threads0, threads, answered_s).c_str());

  ::kill(*pid, SIGTERM);
  wait_exit(*pid, std::chrono::seconds(20));
  std::filesystem::remove_all(root);
  return 0;
}
