#pragma once

// Starting the real program as a child process with an environment of the test's choosing. Only for code that
// already runs in a private network namespace: the program broadcasts discovery beacons.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace hv::app::testing {

// A data, config, runtime and download folder under `root`, and nothing on the search path (so no adb).
inline std::vector<std::string> program_environment(const std::filesystem::path& root,
                                                    const std::string& log) {
  for (const char* sub : {"home", "config", "run", "downloads", "bin"})
    std::filesystem::create_directories(root / sub);
  std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
  return {"HOME=" + (root / "home").string(),
          "XDG_CONFIG_HOME=" + (root / "config").string(),
          "XDG_RUNTIME_DIR=" + (root / "run").string(),
          "XDG_DOWNLOAD_DIR=" + (root / "downloads").string(),
          "PATH=" + (root / "bin").string(),
          "HALVORANTIS_LOG=" + log};
}

// Starts `binary` with exactly `environment`; its standard output and error go to `output`. None on failure.
inline std::optional<pid_t> start_program(const std::filesystem::path& binary,
                                          const std::vector<std::string>& environment,
                                          const std::filesystem::path& output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> env;
  for (const std::string& e : environment) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  return pid;
}

// The exit code once the child ends within `timeout`; none if it is still running (or was killed by a
// signal).
inline std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::optional<int>(-1);
    if (r < 0 || std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace hv::app::testing
