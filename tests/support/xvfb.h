#pragma once

// The one way the tests and benches start an X server of their own (Xvfb), and run X tools against it.
//
// Many run at once, each test process in a network namespace of its own or not. A server started with
// -displayfd alone takes no lock file and picks the first number whose sockets are free in its own
// namespace: two namespaces then pick the same number, and the servers share what is named by the number
// alone, outside any namespace: the socket file of the X11 socket folder (each server replaces the other's,
// and removes it when it ends), and the compiled keymap file (a server can read the other's half-written
// one and fail its start). A client whose server has not got its abstract socket falls back to that file,
// and so to another test's server. So the number is one no other X server on the machine holds: the server
// is started on a number of its own and takes that number's lock file as X servers do (not with -displayfd,
// with which it takes none even then), and it is used only once a client has connected to both its sockets
// and found this server behind them.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "eventually.h"

namespace hv::testing {

// Starts `argv` (searched on PATH) with `env` as its whole environment, standard output and error to
// `output` (none: /dev/null); answers its pid, or -1. posix_spawn, not fork: the tests have threads, and a
// forked child that allocates before exec can wait forever on a lock that one of them held at the fork.
inline pid_t spawn_quietly(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                           const std::filesystem::path& output = {}) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return -1;
  const char* to = output.empty() ? "/dev/null" : output.c_str();
  ::posix_spawn_file_actions_addopen(&actions, 1, to, O_WRONLY | O_CREAT | O_APPEND, 0600);
  ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int error = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

// This process's environment with `extra` ("NAME=value") put over it.
inline std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  const auto overridden = [&extra](std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('='));
    for (const auto& e : extra) {
      if (std::string_view(e).substr(0, e.find('=')) == name) return true;
    }
    return false;
  };
  for (char** e = environ; *e != nullptr; ++e) {
    if (!overridden(*e)) env.emplace_back(*e);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Runs a program to its end with this environment and `env_extra` over it; answers its exit status, or -1
// when it could not run.
inline int run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env_extra = {}) {
  const pid_t pid = spawn_quietly(argv, environment_with(env_extra));
  if (pid < 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct XvfbSettings {
  // As Xvfb's "-screen 0" takes it.
  std::string screen = "1920x1080x24";
  // More of the server's command line (for instance "-extension", "XTEST").
  std::vector<std::string> extra = {};
  // Where its messages go; none: nowhere.
  std::filesystem::path log = {};
};

// An Xvfb (no TCP, no reset when its last client goes), stopped when this goes.
class Xvfb {
 public:
  explicit Xvfb(XvfbSettings settings = {}) {
    for (int number = kFirstNumber; number < kFirstNumber + kNumbers && display_.empty(); ++number) {
      if (!taken(number)) start(number, settings);
    }
  }
  ~Xvfb() { stop(); }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool ok() const { return !display_.empty(); }
  // ":N", or empty when no server started.
  const std::string& display() const { return display_; }
  pid_t pid() const { return pid_; }

  // Runs an X tool against this server.
  int run(std::vector<std::string> argv, std::vector<std::string> env_extra = {}) const {
    env_extra.push_back("DISPLAY=" + display_);
    return run_program(argv, env_extra);
  }

  // Ends the server now (a test of what its clients do when it goes); waits for its end.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  // Above the numbers desktops and other tools pick for themselves.
  static constexpr int kFirstNumber = 100;
  static constexpr int kNumbers = 1000;
  // Far beyond what a loaded machine needs to start one.
  static constexpr std::chrono::seconds kStartLimit{60};

  static std::string socket_path(int number) { return "/tmp/.X11-unix/X" + std::to_string(number); }

  // Held by a running X server: its lock file names a live process, or something listens on its socket
  // file (a server that took no lock). A lock left by a server that was killed is the next server's to take.
  static bool taken(int number) {
    std::ifstream lock("/tmp/.X" + std::to_string(number) + "-lock");
    long holder = 0;
    if (lock >> holder && holder > 0 && (::kill(static_cast<pid_t>(holder), 0) == 0 || errno == EPERM)) {
      return true;
    }
    return std::filesystem::exists(socket_path(number)) && peer_of(socket_path(number), false) > 0;
  }

  // The pid of the process listening on the Unix socket `path` (abstract: in this network namespace's
  // abstract names), or -1; with `greet`, only once it has accepted an X connection set-up too.
  static pid_t peer_of(const std::string& path, bool abstract, bool greet = false) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + (abstract ? 1 : 0), path.data(), path.size());
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 1 : 0));
    pid_t pid = -1;
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0) {
      pid = peer.pid;
    }
    if (pid > 0 && greet) {
      // A little-endian client of protocol 11.0 with no authorization; the answer's first byte is 1 when the
      // server accepts it. Far beyond what a loaded machine needs.
      const timeval limit{60, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
      unsigned char answer = 0;
      if (::write(fd, setup, sizeof setup) != static_cast<ssize_t>(sizeof setup) ||
          ::read(fd, &answer, 1) != 1 || answer != 1) {
        pid = -1;
      }
    }
    ::close(fd);
    return pid;
  }

  void start(int number, const XvfbSettings& settings) {
    // Not -displayfd, with which the server takes no lock file even on a number it was given.
    std::vector<std::string> argv = {
        "Xvfb",         ":" + std::to_string(number), "-noreset", "-nolisten", "tcp", "-screen", "0",
        settings.screen};
    argv.insert(argv.end(), settings.extra.begin(), settings.extra.end());
    const pid_t pid = spawn_quietly(argv, environment_with({}), settings.log);
    if (pid <= 0) return;
    // Ready once it accepts a client on its socket in this namespace; it ends without when another server
    // holds the number.
    bool ended = false;
    const bool answered = eventually(
        [&] {
          ended = ::waitpid(pid, nullptr, WNOHANG) == pid;
          return ended || peer_of(socket_path(number), true, true) == pid;
        },
        kStartLimit);
    if (ended) return;
    if (answered && peer_of(socket_path(number), false) == pid) {
      pid_ = pid;
      display_ = ":" + std::to_string(number);
      return;
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }

  pid_t pid_ = -1;
  std::string display_;
};

// Points this process's DISPLAY at `x`; false, said on standard error, when the server did not start.
inline bool use_display(const Xvfb& x) {
  if (!x.ok()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return false;
  }
  ::setenv("DISPLAY", x.display().c_str(), 1);
  return true;
}

}  // namespace hv::testing
