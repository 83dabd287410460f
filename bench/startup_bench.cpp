// Start-up and idle memory of a program, measured from outside: startup_bench.sh runs it on the program and
// on its baselines (bench/listener_baseline.c, bench/tray_baseline.c), alternating.
//
//   startup_bench listen PORT IDLE_MS -- COMMAND [ARGS...]
//       the time from exec to a TCP connection to 127.0.0.1:PORT being taken, then, IDLE_MS later, the RSS of
//       the command and every process it started, and their peak:   start_ms=12.3 rss_mib=6.1 peak_mib=7.0
//       processes=1
//   startup_bench idle IDLE_MS -- COMMAND [ARGS...]
//       the RSS of the command and its processes IDLE_MS after exec:   rss_mib=30.2 processes=1
//   startup_bench close TITLE OPEN_MS IDLE_MS [SETTLED_MS] -- COMMAND [ARGS...]
//       waits for a window titled TITLE on $DISPLAY, lets it work OPEN_MS, takes the RSS, asks the window to
//       close (WM_DELETE_WINDOW, as its close button does), and takes the RSS again IDLE_MS later, and once
//       more SETTLED_MS after the close when given:
//       open_rss_mib=510.0 open_processes=3 rss_mib=40.1 processes=1 settled_rss_mib=36.0
//
// The command's output is dropped; every process of it is killed at the end. Prints "failed: …" and exits 1
// when the command does not get there within 60 s.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
constexpr auto kLimit = 60s;

pid_t start(char** argv) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    // Its output is not ours to print.
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execvp(argv[0], argv);
    std::perror("exec");
    ::_exit(127);
  }
  return pid;
}

// Every process whose chain of parents reaches `root`, `root` included.
std::set<pid_t> tree(pid_t root) {
  std::map<pid_t, pid_t> parent;
  DIR* proc = ::opendir("/proc");
  while (dirent* entry = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t ppid;
    rest >> state >> ppid;
    parent[pid] = ppid;
  }
  ::closedir(proc);
  std::set<pid_t> found;
  for (const auto& [pid, ppid] : parent) {
    for (pid_t p = pid; p > 1;) {
      if (p == root) {
        found.insert(pid);
        break;
      }
      auto it = parent.find(p);
      if (it == parent.end()) break;
      p = it->second;
    }
  }
  return found;
}

struct Rss {
  double mib = 0;
  double peak_mib = 0;  // each process's high-water mark (VmHWM), summed
  std::size_t processes = 0;
};

Rss rss_of_tree(pid_t root) {
  Rss total;
  for (pid_t pid : tree(root)) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("VmRSS:")) {
        total.mib += std::atof(line.c_str() + 6) / 1024.0;
        ++total.processes;
      } else if (line.starts_with("VmHWM:")) {
        total.peak_mib += std::atof(line.c_str() + 6) / 1024.0;
      }
    }
  }
  return total;
}

void kill_tree(pid_t root) {
  for (pid_t pid : tree(root)) ::kill(pid, SIGKILL);
  ::kill(-root, SIGKILL);
  ::waitpid(root, nullptr, 0);
}

bool exited(pid_t pid) {
  int status;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

bool taken(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

std::optional<Window> find_window(Display* x, Window under, const std::string& title) {
  char* name = nullptr;
  if (XFetchName(x, under, &name) && name != nullptr) {
    const bool same = title == name;
    XFree(name);
    XWindowAttributes attributes;
    if (same && XGetWindowAttributes(x, under, &attributes) && attributes.map_state == IsViewable)
      return under;
  }
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(x, under, &root, &parent, &children, &count)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned i = 0; i < count && !found; ++i) found = find_window(x, children[i], title);
  if (children != nullptr) XFree(children);
  return found;
}

void close_window(Display* x, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(x, window, False, NoEventMask, &event);
  XFlush(x);
}

int fail(pid_t pid, const char* what) {
  std::printf("failed: %s\n", what);
  kill_tree(pid);
  return 1;
}

int usage() {
  std::fprintf(stderr,
               "usage: startup_bench listen PORT IDLE_MS -- COMMAND...\n"
               "       startup_bench idle IDLE_MS -- COMMAND...\n"
               "       startup_bench close TITLE OPEN_MS IDLE_MS [SETTLED_MS] -- COMMAND...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int dashes = 1;
  while (dashes < argc && std::strcmp(argv[dashes], "--") != 0) ++dashes;
  if (argc < 3 || dashes + 1 >= argc) return usage();
  const std::string mode = argv[1];
  char** command = argv + dashes + 1;

  if (mode == "listen" && dashes == 4) {
    const int port = std::atoi(argv[2]);
    const auto idle = std::chrono::milliseconds(std::atoi(argv[3]));
    const auto begin = Clock::now();
    const pid_t pid = start(command);
    while (!taken(port)) {
      if (exited(pid)) return fail(pid, "the command ended before it listened");
      if (Clock::now() - begin > kLimit) return fail(pid, "no listener within 60 s");
      std::this_thread::sleep_for(100us);
    }
    const double start_ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    std::this_thread::sleep_for(idle);
    const Rss rss = rss_of_tree(pid);
    std::printf("start_ms=%.1f rss_mib=%.1f peak_mib=%.1f processes=%zu\n", start_ms, rss.mib, rss.peak_mib,
                rss.processes);
    kill_tree(pid);
    return 0;
  }
  if (mode == "idle" && dashes == 3) {
    const pid_t pid = start(command);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
    if (exited(pid)) return fail(pid, "the command ended");
    const Rss rss = rss_of_tree(pid);
    std::printf("rss_mib=%.1f processes=%zu\n", rss.mib, rss.processes);
    kill_tree(pid);
    return 0;
  }
  if (mode == "close" && (dashes == 5 || dashes == 6)) {
    const std::string title = argv[2];
    const auto open = std::chrono::milliseconds(std::atoi(argv[3]));
    const auto idle = std::chrono::milliseconds(std::atoi(argv[4]));
    const auto settled = std::chrono::milliseconds(dashes == 6 ? std::atoi(argv[5]) : 0);
    Display* x = XOpenDisplay(nullptr);
    if (x == nullptr) return usage();
    const auto begin = Clock::now();
    const pid_t pid = start(command);
    std::optional<Window> window;
    while (!(window = find_window(x, DefaultRootWindow(x), title))) {
      if (exited(pid)) return fail(pid, "the command ended before its window showed");
      if (Clock::now() - begin > kLimit) return fail(pid, "no window within 60 s");
      std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(open);
    const Rss shown = rss_of_tree(pid);
    close_window(x, *window);
    const auto closed = Clock::now();
    std::this_thread::sleep_for(idle);
    if (exited(pid)) return fail(pid, "the command ended when its window closed");
    const Rss rss = rss_of_tree(pid);
    std::printf("open_rss_mib=%.1f open_processes=%zu rss_mib=%.1f processes=%zu", shown.mib, shown.processes,
                rss.mib, rss.processes);
    if (settled > idle) {
      std::this_thread::sleep_until(closed + settled);
      if (exited(pid)) return fail(pid, "the command ended after its window closed");
      std::printf(" settled_rss_mib=%.1f", rss_of_tree(pid).mib);
    }
    std::printf("\n");
    kill_tree(pid);
    XCloseDisplay(x);
    return 0;
  }
  return usage();
}
