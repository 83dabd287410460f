#pragma once

// A virtual X server of the test's own (`Xvfb -noreset -displayfd`), and outside X tools run against it.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace hv::testing {

// Starts `argv` (searched on PATH) with `env` as its whole environment, standard output and error to
// /dev/null, and `fd_3` (when not -1) as its descriptor 3; answers its pid, or -1. posix_spawn, not fork: the
// tests have threads, and a forked child that allocates before exec can wait forever on a lock that one of
// them held at the fork.
inline pid_t spawn_quietly(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                           int fd_3 = -1, bool keep_stdout = false) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return -1;
  if (!keep_stdout) ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (fd_3 >= 0) ::posix_spawn_file_actions_adddup2(&actions, fd_3, 3);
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

// Runs a program to its end with DISPLAY set (and more variables when given); answers its exit status, or
// -1 when it could not run.
inline int run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env_extra = {}) {
  const pid_t pid = spawn_quietly(argv, environment_with(env_extra));
  if (pid < 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Xvfb {
 public:
  // `extra` goes to the server's command line (for instance "-extension", "XTEST").
  explicit Xvfb(std::string screen = "3840x1080x24", std::vector<std::string> extra = {}) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv = {"Xvfb", "-noreset", "-displayfd", "3",   "-nolisten",
                                     "tcp",  "-screen",  "0",          screen};
    for (auto& e : extra) argv.push_back(e);
    pid_ = spawn_quietly(argv, environment_with({}), fds[1], true);
    ::close(fds[1]);
    // The server writes its display number once it accepts connections.
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }

  // Runs an X tool against this server.
  int run(std::vector<std::string> argv, std::vector<std::string> env_extra = {}) const {
    env_extra.push_back("DISPLAY=" + display_);
    return run_program(argv, env_extra);
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace hv::testing

namespace hv::testing {

// A session bus of the test's own (`dbus-daemon --session`), ended with the object.
class SessionBus {
 public:
  SessionBus() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 3);
      const int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) ::dup2(null, 2);
      ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') address_ += c;
    ::close(fds[0]);
  }
  ~SessionBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

}  // namespace hv::testing
