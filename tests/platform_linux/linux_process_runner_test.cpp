/*
 * Runs real child programs through LinuxProcessRunner. Each test builds a ProcessRequest with the
 * local helper, calls run, and checks either the ProcessResult's exit code and captured streams or
 * the ProcessFailure's kind and message. The cases cover arguments passed without a shell, exits
 * by signal, environment merging, start errors, pipe draining, the output cap, time-limit kills
 * and own_executable. One test injects a Timing with a fake now and sleep, so the timed poll loop
 * is checked without waiting.
 */
#include "platform_linux/linux_process_runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace hv::platform {
namespace {

using namespace std::chrono_literals;
using Kind = ProcessFailure::Kind;

// Fills only program and arguments, so environment and time_limit keep their defaults.
ProcessRequest request(std::string program, std::vector<std::string> arguments = {}) {
  ProcessRequest result;
  result.program = std::move(program);
  result.arguments = std::move(arguments);
  return result;
}

TEST(LinuxProcessRunner, ArgumentsReachTheProgramUnchangedWithoutAShell) {
  // printf reuses "%s|" for every argument, so each of the six becomes a field followed by a bar
  // and the empty last one adds the final "||". The metacharacters come back literally, which
  // shows no shell parsed them.
  auto result = LinuxProcessRunner().run(request("printf", {"%s|", "a b", "$(id)", "; echo x", "'\"", ""}));
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->exit_code, 0);
  EXPECT_EQ(result->standard_output, "a b|$(id)|; echo x|'\"||");
}

TEST(LinuxProcessRunner, KeepsBothStreamsApartWithTheExitCode) {
  auto result = LinuxProcessRunner().run(request("sh", {"-c", "printf out; printf err >&2; exit 3"}));
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->exit_code, 3);
  EXPECT_EQ(result->standard_output, "out");
  EXPECT_EQ(result->standard_error, "err");
}

TEST(LinuxProcessRunner, ASignalCountsAs128PlusItsNumber) {
  // $$ is the shell's own pid, so the child dies of SIGTERM. The expected code is 128 + 15 = 143.
  auto result = LinuxProcessRunner().run(request("sh", {"-c", "kill -TERM $$"}));
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->exit_code, 128 + SIGTERM);
}

TEST(LinuxProcessRunner, EnvironmentAdditionsSetAndReplaceVariables) {
  ::setenv("HV_RUNNER_REPLACED", "old", 1);
  auto r = request("sh", {"-c", "printf '%s %s %s' \"$HV_RUNNER_ADDED\" \"$HV_RUNNER_REPLACED\" \"$HOME\""});
  // The parent already has HV_RUNNER_REPLACED=old. The request overrides it to new and adds a
  // variable, while HOME is still inherited, so the additions are merged into the inherited
  // environment instead of replacing it.
  r.environment = {{"HV_RUNNER_ADDED", "one"}, {"HV_RUNNER_REPLACED", "new"}};
  auto result = LinuxProcessRunner().run(r);
  ::unsetenv("HV_RUNNER_REPLACED");
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->standard_output,
            std::string("one new ") + (std::getenv("HOME") ? std::getenv("HOME") : ""));
}

TEST(LinuxProcessRunner, ProgramsThatCannotStartGiveTheSystemsText) {
  struct Case {
    ProcessRequest request;
    std::string message;
  };
  // The expected texts are the system's strerror strings. "/" is a directory and cannot be
  // executed. An argument with an embedded NUL and an empty program name are both rejected as
  // invalid.
  const Case cases[] = {
      {request("/nonexistent/hv-program"), "No such file or directory"},
      {request("hv-no-such-program-on-the-path"), "No such file or directory"},
      {request("/"), "Permission denied"},
      {request("printf", {std::string("a\0b", 3)}), "Invalid argument"},
      {request(""), "Invalid argument"},
  };
  for (const auto& c : cases) {
    auto result = LinuxProcessRunner().run(c.request);
    ASSERT_FALSE(result.has_value()) << c.request.program;
    EXPECT_EQ(result.error().kind, Kind::StartFailed);
    EXPECT_EQ(result.error().message, c.message) << c.request.program;
  }
}

TEST(LinuxProcessRunner, OutputLargerThanAPipeIsReadWhileTheProgramRuns) {
  // One million bytes is far more than a pipe buffer holds, so head would block forever if the
  // runner only read after the child exited.
  auto result = LinuxProcessRunner().run(request("head", {"-c", "1000000", "/dev/zero"}));
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->standard_output.size(), 1000000u);
}

TEST(LinuxProcessRunner, OutputBeyondTheCapIsDropped) {
  auto r = request("head", {"-c", std::to_string(kMaxCapturedOutput + 100000), "/dev/zero"});
  auto result = LinuxProcessRunner().run(r);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  // Exit code 0 shows the child was neither killed nor blocked at the cap: bytes past
  // kMaxCapturedOutput are read and discarded.
  EXPECT_EQ(result->exit_code, 0);
  EXPECT_EQ(result->standard_output.size(), kMaxCapturedOutput);
}

TEST(LinuxProcessRunner, AProgramPastItsLimitIsKilledAndReaped) {
  auto r = request("sleep", {"30"});
  // With a zero limit the runner kills once a whole second has passed (see the timed test below),
  // well before the 10 s bound.
  r.time_limit = 0s;
  const auto start = std::chrono::steady_clock::now();
  auto result = LinuxProcessRunner().run(r);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, Kind::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // Reaped: no child of ours is left to wait for.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(LinuxProcessRunner, APipeHeldOpenByALeftoverProcessDoesNotDelayTheResult) {
  const auto pid_file =
      std::filesystem::temp_directory_path() / ("hv_runner_leftover_" + std::to_string(::getpid()));
  // The backgrounded sleep inherits the output pipes and keeps them open for 30 s; "sh" fills $0
  // so that the path is $1. The result must come once the shell exits, within 5 s.
  auto r = request("sh", {"-c", "sleep 30 & echo $! > \"$1\"; printf done; exit 0", "sh", pid_file.string()});
  const auto start = std::chrono::steady_clock::now();
  auto result = LinuxProcessRunner().run(r);
  const auto took = std::chrono::steady_clock::now() - start;

  std::ifstream pid_in(pid_file);
  pid_t leftover = 0;
  pid_in >> leftover;
  // The leftover is killed before any assert, so a failed check does not leave it running.
  if (leftover > 0) ::kill(leftover, SIGKILL);
  std::filesystem::remove(pid_file);

  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->standard_output, "done");
  EXPECT_LT(took, 5s);
}

// The time limit on a clock the test moves: each pause between polls advances it by `step`. The program
// never ends, so the runner kills it at the first poll whose whole elapsed seconds exceed the limit.
TEST(LinuxProcessRunner, KillsAtTheFirstPollWhoseWholeSecondsExceedTheLimit) {
  struct Case {
    std::chrono::seconds limit;
    std::chrono::milliseconds step;
    std::chrono::milliseconds killed_at;
  };
  const Case cases[] = {
      {4s, 25ms, 5000ms},    // 4.975 s is 4 whole seconds: still running
      {4s, 4999ms, 9998ms},  // 4.999 s is not past 4
      {4s, 300ms, 5100ms},   // first poll at or after 5 s
      {4s, 5000ms, 5000ms},  //
      {0s, 400ms, 1200ms},   // a shortened limit: killed once a whole second has passed
      {1s, 1999ms, 3998ms},
  };
  for (const auto& c : cases) {
    // The fake clock starts at the epoch time_point, so killed_at is measured from zero.
    auto clock = std::chrono::steady_clock::time_point{};
    int pauses = 0;
    LinuxProcessRunner runner(LinuxProcessRunner::Timing{
        .now = [&] { return clock; },
        .sleep =
            [&](std::chrono::milliseconds pause) {
              // The runner always asks for a 25 ms pause, but the clock advances by the case's
              // step, so the case decides how far apart the polls are.
              EXPECT_EQ(pause, 25ms);
              clock += c.step;
              ++pauses;
            },
    });
    auto r = request("sleep", {"30"});
    r.time_limit = c.limit;
    auto result = runner.run(r);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, Kind::TimedOut);
    EXPECT_EQ(clock - std::chrono::steady_clock::time_point{}, c.killed_at)
        << "limit " << c.limit.count() << " step " << c.step.count();
    // Each pause is one poll, so for example 5100 ms / 300 ms gives 17 sleeps before the kill, and
    // 1200 / 400 gives 3.
    EXPECT_EQ(pauses, c.killed_at / c.step);
  }
}

TEST(LinuxProcessRunner, KnowsItsOwnExecutable) {
  auto path = LinuxProcessRunner().own_executable();
  ASSERT_TRUE(path.has_value());
  // The path must name this test binary, so own_executable resolves the running process itself.
  EXPECT_EQ(path->filename(), "platform_linux_tests");
}

}  // namespace
}  // namespace hv::platform
