#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hv::platform {

// One run of an outside program, started directly (never through a shell), without a console window.
struct ProcessRequest {
  // A path, or a bare name that is looked up on the search path.
  std::string program;
  // Each argument reaches the program as it is, one element per argument.
  std::vector<std::string> arguments;
  // Variables set for the program on top of the inherited environment (same name: replaced).
  std::vector<std::pair<std::string, std::string>> environment;
  // The program is killed at the first poll at which the whole seconds elapsed since its start exceed this.
  std::chrono::seconds time_limit{4};
  // How often the runner looks whether the program has ended.
  std::chrono::milliseconds poll_interval{25};
};

// What a program that ended left behind. Output is kept as raw bytes.
struct ProcessResult {
  int exit_code = 0;  // a program ended by a signal counts as 128 + the signal's number
  std::string standard_output;
  std::string standard_error;
};

struct ProcessFailure {
  enum class Kind {
    StartFailed,  // the program could not be started
    WaitFailed,   // whether it ended could not be asked
    TimedOut,     // it was killed at the time limit
  };
  Kind kind = Kind::StartFailed;
  std::string message;  // the system's error text; empty for TimedOut
};

// At most this much of each output stream is kept; the rest is read and dropped, so a program that writes
// without end can neither fill our memory nor stall on a full pipe.
inline constexpr std::size_t kMaxCapturedOutput = 4 * 1024 * 1024;

// True when the whole seconds in `elapsed` exceed `limit` (4.999 s counts as 4).
constexpr bool past_time_limit(std::chrono::nanoseconds elapsed, std::chrono::seconds limit) {
  return std::chrono::duration_cast<std::chrono::seconds>(elapsed) > limit;
}

// Starts outside programs and collects their results.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;

  // Runs the program to its end or its time limit, blocking the calling thread. Once the program itself
  // has ended, the result comes back at once with what its output pipes already hold, even when a
  // process it started keeps them open.
  virtual std::expected<ProcessResult, ProcessFailure> run(const ProcessRequest& request) const = 0;

  // The running program's own executable file, when the system tells it.
  virtual std::optional<std::filesystem::path> own_executable() const = 0;
};

}  // namespace hv::platform
