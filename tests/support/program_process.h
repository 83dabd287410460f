#pragma once

// Starting the real program as a child process with an environment of the test's choosing, and the fixture
// and main of the suites that do. Only for code that already runs in a private network namespace: the program
// broadcasts discovery beacons.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "json/value.h"
#include "support/eventually.h"
#include "support/host_client.h"
#include "support/missing_facility.h"
#include "support/phone.h"
#include "support/private_network.h"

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
  std::optional<int> code;
  hv::testing::eventually(
      [&] {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r != 0;  // ended, or not a child of ours
      },
      timeout);
  return code;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Ends `pid` with SIGKILL unless it has ended already, and reaps it.
inline void kill_program(pid_t pid) {
  if (pid > 0 && !wait_exit(pid, std::chrono::milliseconds(0))) {
    ::kill(pid, SIGKILL);
    wait_exit(pid, std::chrono::seconds(10));
  }
}

// Connects a "main" window to `socket`, waiting for the program `pid` to listen there; none when it ends
// instead or does not listen within 20 seconds.
inline std::unique_ptr<HostClient> connect_main_window(const std::filesystem::path& socket, pid_t pid) {
  std::unique_ptr<HostClient> client;
  hv::testing::eventually(
      [&] {
        client = std::make_unique<HostClient>(socket);
        if (client->connected() && client->send_line(R"({"window":"main"})")) return true;
        client.reset();
        return wait_exit(pid, std::chrono::milliseconds(0)).has_value();  // it ended instead
      },
      std::chrono::seconds(20));
  return client;
}

// A phone connected (TLS included) to the program's `port`, waiting up to 5 seconds for it to listen.
inline std::optional<hv::testing::Phone> connect_phone(std::uint16_t port) {
  std::optional<hv::testing::Phone> phone;
  hv::testing::eventually(
      [&] {
        if (auto p = hv::testing::Phone::connect(port)) phone.emplace(std::move(*p));
        return phone.has_value();
      },
      std::chrono::seconds(5));
  return phone;
}

// The program (HALVORANTIS_BINARY) and whether this test process has its own network namespace, and its own
// mounts (a mount made by a test, such as a folder made read-only, is seen only by it and its programs).
inline const char* g_binary = nullptr;
inline bool g_private_network = false;
inline bool g_private_mounts = false;

// A suite that starts the program: its folders under a fresh "<folder>-<pid>" in the temporary folder, its
// environment with the log filter `log`; a program still running at the end is killed. Skipped outside a
// private network namespace.
class ProgramFixture : public ::testing::Test {
 protected:
  ProgramFixture(std::string folder, std::string log) : folder_(std::move(folder)), log_(std::move(log)) {}

  void SetUp() override {
    if (!g_private_network) HV_MISSING_FACILITY("no private network namespace: the program is not started");
    ASSERT_NE(g_binary, nullptr) << "HALVORANTIS_BINARY is not set";
    root_ = std::filesystem::temp_directory_path() / (folder_ + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root_);
    env_ = program_environment(root_, log_);
  }
  void TearDown() override {
    kill_program(pid_);
    std::filesystem::remove_all(root_);
  }

  std::filesystem::path socket() const { return root_ / "run" / "halvorantis.sock"; }
  std::unique_ptr<HostClient> connect_window() { return connect_main_window(socket(), pid_); }

  // Starts the program with its output in `output` under the root and connects its main window; none, with
  // the failure and the program's output recorded, when either fails.
  std::unique_ptr<HostClient> launch(const std::string& output) {
    auto pid = start_program(g_binary, env_, root_ / output);
    if (!pid) {
      ADD_FAILURE() << "the program did not start";
      return nullptr;
    }
    pid_ = *pid;
    auto window = connect_window();
    if (!window) ADD_FAILURE() << "no main window\n" << read_file(root_ / output);
    return window;
  }

  // The state snapshot the window's get_app_state answers (as call 1); none, the failure recorded, without.
  static std::optional<json::Value> app_state(HostClient& window) {
    if (!window.send_line(R"({"id":1,"cmd":"get_app_state","args":{}})")) {
      ADD_FAILURE() << "the window's connection is gone";
      return std::nullopt;
    }
    auto answer = window.read_line_with(R"("id":1,)");
    if (!answer) {
      ADD_FAILURE() << "no answer to get_app_state";
      return std::nullopt;
    }
    auto reply = json::parse(*answer);
    const json::Value* snapshot = reply ? reply->find("ok") : nullptr;
    if (snapshot == nullptr) {
      ADD_FAILURE() << "get_app_state answered " << *answer;
      return std::nullopt;
    }
    return *snapshot;
  }

  // A phone on the control port, paired as `device_id` by the PIN `snapshot` shows, and the token it was
  // given; none, the failure recorded, when the program does not accept it.
  struct PairedPhone {
    hv::testing::Phone phone;
    std::string token;
  };
  static std::optional<PairedPhone> pair_phone(const json::Value& snapshot, const std::string& device_id) {
    const std::string pin(snapshot.find("pairing")->find("pin")->as_string());
    auto phone = connect_phone(kControlPort);
    if (!phone) {
      ADD_FAILURE() << "the control port does not answer";
      return std::nullopt;
    }
    auto paired = phone->pair(hv::testing::pin_request(device_id, pin));
    if (!paired || !paired->accepted || !paired->auth_token) {
      ADD_FAILURE() << "pairing by PIN refused: " << (paired ? paired->reason.value_or("") : paired.error());
      return std::nullopt;
    }
    return PairedPhone{std::move(*phone), *paired->auth_token};
  }

  // Ends the program as the tray's quit item does (SIGTERM); its exit code within 20 seconds, none when it
  // has not ended by then.
  std::optional<int> stop() {
    if (::kill(pid_, SIGTERM) != 0) return std::nullopt;
    return wait_exit(pid_, std::chrono::seconds(20));
  }

  static constexpr std::uint16_t kControlPort = 45871;

  std::filesystem::path root_;
  std::vector<std::string> env_;
  pid_t pid_ = -1;

 private:
  std::string folder_;
  std::string log_;
};

// The main of a suite that starts the program.
inline int program_test_main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  g_binary = std::getenv("HALVORANTIS_BINARY");
  // Before any thread or socket: everything from here on, the program included, sees only its own loopback.
  auto entered = hv::testing::enter_private_network();
  g_private_network = entered.has_value();
  if (!entered) std::fprintf(stderr, "%s\n", entered.error().c_str());
  g_private_mounts =
      ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return hv::testing::run_all_tests();
}

}  // namespace hv::app::testing
