#pragma once

#include <chrono>
#include <functional>

#include "platform/process_runner.h"

namespace hv::platform {

// Runs programs with posix_spawn: arguments as a vector, no shell, standard input from /dev/null, no
// descriptor of ours inherited beyond the two output pipes.
class LinuxProcessRunner final : public ProcessRunner {
 public:
  // The clock the time limit is measured on and the pause between polls; tests give fakes.
  struct Timing {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
  };

  LinuxProcessRunner();
  explicit LinuxProcessRunner(Timing timing);

  std::expected<ProcessResult, ProcessFailure> run(const ProcessRequest& request) const override;
  std::optional<std::filesystem::path> own_executable() const override;

 private:
  Timing timing_;
};

}  // namespace hv::platform
