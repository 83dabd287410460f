// Where the real program puts its instance lock and host socket when the runtime folder cannot hold them,
// that a clean exit takes the socket away, and how it takes the host it is asked for. Runs in a private
// network namespace (the program broadcasts).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "support/eventually.h"
#include "support/host_client.h"
#include "support/local_socket.h"
#include "support/private_network.h"
#include "support/program_process.h"

namespace hv::app::testing {
namespace {

namespace fs = std::filesystem;

// Wraps the fixture's env_, root_ and pid_ so each test can start the program with a chosen
// environment, reach its window socket and end it; start and stop keep pid_ in step with the child
// that runs.
class StartupPlaceTest : public ProgramFixture {
 protected:
  StartupPlaceTest() : ProgramFixture("hv-startup", "info") {}

  // Only rewrites an entry that is already there, and never adds one. The match includes the "=",
  // so a name such as XDG_RUNTIME_DIR_X is left alone while "XDG_RUNTIME_DIR=/old" becomes
  // "XDG_RUNTIME_DIR=/x".
  void set_env(const std::string& name, const std::string& value) {
    for (std::string& e : env_) {
      if (e.starts_with(name + "=")) e = name + "=" + value;
    }
  }
  fs::path log_path() const { return root_ / "program.log"; }
  // The folder the program falls back to. The tests look for halvorantis.lock and halvorantis.sock
  // here when the runtime folder is refused.
  fs::path data_dir() const { return root_ / "config" / "Halvorantis"; }

  std::unique_ptr<HostClient> connect_window(const fs::path& socket) {
    return connect_main_window(socket, pid_);
  }
  // ASSERT_TRUE in a void helper returns from start alone, not from the calling test; pid_ then
  // keeps its old value.
  void start() {
    auto pid = start_program(g_binary, env_, log_path());
    ASSERT_TRUE(pid);
    pid_ = *pid;
  }
  // pid_ goes back to -1 after the kill, as the tests do by hand after wait_exit, so no ended
  // child is still held.
  void stop() {
    kill_program(pid_);
    pid_ = -1;
  }
};

// Each case breaks the runtime folder in a different way. Every time, the lock and the socket must
// land in the data folder, the log must name the reason, and a SIGTERM must end the program with 0
// and take the socket away.
TEST_F(StartupPlaceTest, AnUnusableRuntimeFolderFallsBackToTheDataFolder) {
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path&)> runtime;  // from the test's root
    const char* why;
  } cases[] = {
      {"missing", [](const fs::path& r) { return r / "no-such-folder"; }, "does not exist"},
      {"too long",
       [](const fs::path& r) {
         // The folder exists and is writable, so only its length fails. Root plus 120 characters
         // plus "/halvorantis.sock" cannot fit in sockaddr_un's sun_path, which holds 108 bytes on
         // Linux.
         fs::path p = r / std::string(120, 'r');
         fs::create_directories(p);
         return p;
       },
       "is too long a path for a Unix socket"},
      {"a regular file",
       [](const fs::path& r) {
         std::ofstream(r / "runfile") << "x";
         return r / "runfile";
       },
       "is not a folder"},
      {"relative", [](const fs::path&) { return fs::path("relative/run"); },
       "XDG_RUNTIME_DIR is \"relative/run\", a relative path (it must be absolute)"},
  };
  // The root and the environment are rebuilt for every case, so a lock, socket or file left by one
  // case cannot steer the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    env_ = program_environment(root_, "info");
    set_env("XDG_RUNTIME_DIR", c.runtime(root_).string());
    start();
    auto window = connect_window(data_dir() / "halvorantis.sock");
    ASSERT_TRUE(window) << read_file(log_path());
    // A request that gets an answer shows the host on the fallback socket is serving, not just
    // that the file exists.
    ASSERT_TRUE(window->send_line(R"({"id":1,"cmd":"get_app_state","args":{}})"));
    ASSERT_TRUE(window->read_line_with(R"("id":1,)"));
    EXPECT_TRUE(fs::exists(data_dir() / "halvorantis.lock"));
    const std::string log = read_file(log_path());
    EXPECT_NE(log.find(c.why), std::string::npos) << log;
    EXPECT_NE(log.find("the instance lock and the host socket are in " + data_dir().string()),
              std::string::npos)
        << log;
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(wait_exit(pid_, std::chrono::seconds(20)), 0);
    EXPECT_FALSE(fs::exists(data_dir() / "halvorantis.sock"));
  }
}

// The runtime folder is missing and the data folder's path is a regular file, so neither can hold
// the lock. The start must fail with exit 1 and a logged error. It must not abort with an uncaught
// exception, which would put "terminate" in the output.
TEST_F(StartupPlaceTest, NoUsableFolderIsOneErrorAndExitOne) {
  set_env("XDG_RUNTIME_DIR", (root_ / "missing").string());
  // The parent folder has to exist before the ofstream can create a file at the data folder's
  // path.
  fs::create_directories(root_ / "config");
  std::ofstream(data_dir()) << "not a folder";
  start();
  EXPECT_EQ(wait_exit(pid_, std::chrono::seconds(20)), 1);
  const std::string log = read_file(log_path());
  EXPECT_NE(log.find("[error]"), std::string::npos) << log;
  EXPECT_NE(log.find("no folder for the instance lock and the host socket"), std::string::npos) << log;
  EXPECT_EQ(log.find("terminate"), std::string::npos) << log;
}

// Whatever stands in place of either lock file ends the start at once with 1, saying what and where, in the
// log and on standard error (both in the one output here); once it is gone, the next start runs.
TEST_F(StartupPlaceTest, WhatStandsInPlaceOfALockEndsTheStartWithOneAndSaysIt) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& lock)> stage;
    std::function<std::string(const fs::path& lock)> found;
  };
  const Case cases[] = {
      {"a folder", [](const fs::path& lock) { fs::create_directory(lock); },
       [](const fs::path&) { return std::string("a folder stands there"); }},
      {"a socket",
       [](const fs::path& lock) {
         const int fd = hv::testing::bind_local_socket(lock);
         ASSERT_GE(fd, 0);
         ::close(fd);
       },
       [](const fs::path&) { return std::string("a socket stands there"); }},
      {"a link to a file",
       [](const fs::path& lock) {
         std::ofstream(lock.parent_path() / "other") << "x";
         fs::create_symlink(lock.parent_path() / "other", lock);
       },
       [](const fs::path& lock) {
         return "a symbolic link to \"" + (lock.parent_path() / "other").string() + "\" stands there";
       }},
      {"a dangling link", [](const fs::path& lock) { fs::create_symlink(lock.parent_path() / "gone", lock); },
       [](const fs::path& lock) {
         return "a symbolic link to \"" + (lock.parent_path() / "gone").string() +
                "\" stands there, which names nothing";
       }},
  };
  for (const Case& c : cases) {
    // Every kind of obstacle is tried at both lock places: the runtime folder's lock under
    // root_/run and the data folder's lock.
    for (const bool data_lock : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (data_lock ? " at the data folder's lock" : " at the runtime lock"));
      fs::remove_all(root_);
      env_ = program_environment(root_, "info");
      fs::create_directories(data_dir());
      const fs::path lock = (data_lock ? data_dir() : root_ / "run") / "halvorantis.lock";
      c.stage(lock);
      start();
      EXPECT_EQ(wait_exit(pid_, std::chrono::seconds(20)), 1);
      // The child has already been reaped by wait_exit, so no pid is held.
      pid_ = -1;
      const std::string problem = "Halvorantis cannot take its lock " + lock.string() + ": " + c.found(lock) +
                                  ". It does not start; remove what stands there and start it again";
      const std::string output = read_file(log_path());
      // The same sentence is written twice into the one output file: once as a log line prefixed
      // "[error] ", and once bare, from standard error.
      EXPECT_NE(output.find("[error] " + problem + "\n"), std::string::npos) << output;
      EXPECT_NE(output.find("\n" + problem + "\n"), std::string::npos) << output;
      // With the obstacle gone, a fresh start must serve its socket, which shows that the failed
      // start left nothing behind that blocks it.
      fs::remove(lock);
      start();
      auto window = connect_window(root_ / "run" / "halvorantis.sock");
      ASSERT_TRUE(window) << read_file(log_path());
      stop();
    }
  }
}

TEST_F(StartupPlaceTest, ACleanExitRemovesTheSocket) {
  const fs::path socket = root_ / "run" / "halvorantis.sock";
  // There are three ways to end cleanly: the tray's quit item sent over the socket, SIGINT and
  // SIGTERM. Each one must exit with 0 and remove the socket.
  for (const char* how : {"quit", "SIGINT", "SIGTERM"}) {
    SCOPED_TRACE(how);
    start();
    auto window = connect_window(socket);
    ASSERT_TRUE(window) << read_file(log_path());
    // Served: the host's loop, and with it the signal handling, runs.
    ASSERT_TRUE(window->send_line(R"({"id":1,"cmd":"get_app_state","args":{}})"));
    ASSERT_TRUE(window->read_line_with(R"("id":1,)"));
    if (std::string_view(how) == "quit") {
      ASSERT_TRUE(window->send_line(R"({"host":"tray","item":"quit"})"));
    } else {
      ASSERT_EQ(::kill(pid_, std::string_view(how) == "SIGINT" ? SIGINT : SIGTERM), 0);
    }
    EXPECT_EQ(wait_exit(pid_, std::chrono::seconds(20)), 0);
    pid_ = -1;
    EXPECT_FALSE(fs::exists(socket));
  }
  // A socket left by a killed copy is replaced at the next start.
  start();
  ASSERT_TRUE(connect_window(socket));
  ::kill(pid_, SIGKILL);
  wait_exit(pid_, std::chrono::seconds(10));
  pid_ = -1;
  ASSERT_TRUE(fs::exists(socket));
  // The new start must replace the stale socket file and serve on it.
  start();
  auto window = connect_window(socket);
  ASSERT_TRUE(window) << read_file(log_path());
  ASSERT_TRUE(window->send_line(R"({"id":1,"cmd":"get_app_state","args":{}})"));
  EXPECT_TRUE(window->read_line_with(R"("id":1,)"));
}

TEST_F(StartupPlaceTest, TheHostIsNamedInAnyCaseAndAnUnknownOneStopsTheStart) {
  // A name that is no host: nothing starts, and the error names the hosts there are.
  env_.push_back("HALVORANTIS_HOST=bogus");
  start();
  EXPECT_EQ(wait_exit(pid_, std::chrono::seconds(20)), 1);
  pid_ = -1;
  const std::string output = read_file(log_path());
  EXPECT_NE(
      output.find("HALVORANTIS_HOST is \"bogus\", which names no host: use desktop, headless or browser"),
      std::string::npos)
      << output;
  // An unknown host name stops the start before any instance lock is taken.
  EXPECT_FALSE(fs::exists(root_ / "run" / "halvorantis.lock"));

  // "Browser" is the browser host; a second start prints the running page's address, as the file holds it.
  env_.back() = "HALVORANTIS_HOST=Browser";
  start();
  hv::testing::eventually([&] { return read_file(log_path()).contains("serving the page"); },
                          std::chrono::seconds(20));
  const std::string address = read_file(root_ / "run" / "halvorantis-page-address");
  ASSERT_TRUE(address.starts_with("http://127.0.0.1:")) << address << read_file(log_path());
  // The browser host serves a page instead of the host socket, so no socket file is made.
  EXPECT_FALSE(fs::exists(root_ / "run" / "halvorantis.sock"));
  const fs::path second_output = root_ / "second.log";
  // The second copy finds the first one running. It exits 0 and prints only the running page's
  // address, exactly as the address file holds it.
  env_.back() = "HALVORANTIS_HOST=browser";
  auto second = start_program(g_binary, env_, second_output);
  ASSERT_TRUE(second);
  EXPECT_EQ(wait_exit(*second, std::chrono::seconds(20)), 0);
  EXPECT_EQ(read_file(second_output), "Halvorantis is already running; its page: " + address);
  stop();
  // The token stays out of the log.
  const std::string token = address.substr(address.find("#token=") + 7, 64);
  EXPECT_FALSE(read_file(log_path()).contains(token));
}

}  // namespace
}  // namespace hv::app::testing

int main(int argc, char** argv) {
  return hv::app::testing::program_test_main(argc, argv);
}
