#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace hv::testing {

// An X server of the test's own (Xvfb, 1920×1080, no TCP), on the first free display number; its messages
// go to `log`. Stopped when this goes.
class Xvfb {
 public:
  explicit Xvfb(const std::filesystem::path& log) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    char* argv[] = {
        const_cast<char*>("Xvfb"),      const_cast<char*>("-displayfd"), const_cast<char*>(fd.c_str()),
        const_cast<char*>("-screen"),   const_cast<char*>("0"),          const_cast<char*>("1920x1080x24"),
        const_cast<char*>("-nolisten"), const_cast<char*>("tcp"),        nullptr};
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc == 0) {
      pid_ = pid;
      std::string number;
      char c;
      while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
      if (!number.empty()) display_ = ":" + number;
    }
    ::close(fds[0]);
  }
  ~Xvfb() {
    if (!pid_) return;
    ::kill(*pid_, SIGTERM);
    int status = 0;
    ::waitpid(*pid_, &status, 0);
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // ":N", or nothing when the server did not start.
  const std::optional<std::string>& display() const { return display_; }

 private:
  std::optional<pid_t> pid_;
  std::optional<std::string> display_;
};

// Points this process's DISPLAY at `x`; false, said on standard error, when the server did not start.
inline bool use_display(const Xvfb& x) {
  if (!x.display()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return false;
  }
  ::setenv("DISPLAY", x.display()->c_str(), 1);
  return true;
}

}  // namespace hv::testing
