// Figures of the real program, measured in a private network namespace of this process (it broadcasts
// discovery beacons): time from start to every started port listening on a second start (identity already
// made), resident memory after start with no phone, and the get_app_state round trip over the host socket.
//
//   app_bench [path/to/halvorantis] [round trips]     (root: it enters a network namespace of its own)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "support/host_client.h"
#include "support/private_network.h"
#include "support/program_process.h"

namespace {

using namespace hv::app::testing;
using Clock = std::chrono::steady_clock;

// Opens a fresh TCP socket and tries to connect to the loopback port, so it is true only while
// something accepts there. The probe socket is closed each time, so polling leaks no descriptors.
bool tcp_listening(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  ::close(fd);
  return ok;
}

// Scans the kernel's IPv4 UDP table for the port as colon and four uppercase hex digits, so 45870
// is looked for as ":B32E". Only a match that starts within the first 30 characters of a row
// counts, which keeps it near the address columns at the start of the row.
bool udp_bound(std::uint16_t port) {
  std::ifstream in("/proc/net/udp");
  char hex[8];
  std::snprintf(hex, sizeof(hex), ":%04X", port);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(hex) != std::string::npos && line.find(hex) < 30) return true;
  }
  return false;
}

// Reads the VmRSS line of the process status file. stol skips the spaces and stops at " kB", so
// "VmRSS:   12345 kB" gives 12345. It returns -1 when no such line is read, for example when the
// process is gone.
long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Asks the program to end with SIGTERM, then waits up to 20 s for it to exit, so the next start
// finds the ports free.
void stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  wait_exit(pid, std::chrono::seconds(20));
}

}  // namespace

int main(int argc, char** argv) {
  // The program path comes from the first argument or else from HALVORANTIS_BINARY; round trips
  // default to 5000.
  const char* binary = argc > 1 ? argv[1] : std::getenv("HALVORANTIS_BINARY");
  const int round_trips = argc > 2 ? std::atoi(argv[2]) : 5000;
  if (binary == nullptr) {
    std::fprintf(stderr, "usage: app_bench path/to/halvorantis [round trips]\n");
    return 2;
  }
  // The namespace is entered before any start, so the program's beacons and ports stay inside it.
  if (auto entered = hv::testing::enter_private_network(); !entered) {
    std::fprintf(stderr, "%s\n", entered.error().c_str());
    return 1;
  }
  const auto root = std::filesystem::temp_directory_path() / ("hv-app-bench-" + std::to_string(::getpid()));
  // Clearing the folder makes the first start the one that creates the identity, so the second
  // start is measured with it already present.
  std::filesystem::remove_all(root);
  const auto env = program_environment(root, "warn");
  const auto socket = root / "run" / "halvorantis.sock";

  // The first start makes the TLS identity and the settings file.
  for (int start = 0; start < 2; ++start) {
    const auto t0 = Clock::now();
    auto pid = start_program(binary, env, root / "out.log");
    if (!pid) return 1;
    bool ready = false;
    // Polls until the TCP port, the UDP port and the host socket are all up, for at most 30 s. If
    // the program is never ready, the printed time is simply about 30000 ms.
    while (!ready && Clock::now() - t0 < std::chrono::seconds(30)) {
      ready = tcp_listening(45871) && udp_bound(45870) && HostClient(socket).connected();
      if (!ready) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (start == 0) {
      std::printf("first start (identity made): all ports listening after %.1f ms\n", ms);
      stop(*pid);
      continue;
    }
    std::printf(
        "second start: control 45871/tcp, discovery 45870/udp and the host socket listening after %.1f ms\n",
        ms);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::printf("resident memory 1 s after start, no phone: %ld KiB\n", rss_kib(*pid));

    // A second connection first names itself the main window, then sends each call with its own id
    // and reads one line per call.
    HostClient window(socket);
    window.send_line(R"({"window":"main"})");
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(round_trips));
    for (int i = 0; i < round_trips; ++i) {
      const auto r0 = Clock::now();
      window.send_line(R"({"id":)" + std::to_string(i) + R"(,"cmd":"get_app_state"})");
      auto line = window.read_line();
      if (!line) return 1;
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - r0).count());
    }
    // Percentiles come from the sorted times: with 5000 calls, p50 is index 2500 and p99 is index
    // 4950.
    std::sort(us.begin(), us.end());
    std::printf(
        "get_app_state round trip over the socket (%d calls): p50 %.1f us, p99 %.1f us, max %.1f us\n",
        round_trips, us[us.size() / 2], us[us.size() * 99 / 100], us.back());
    stop(*pid);
  }
  std::filesystem::remove_all(root);
  return 0;
}
