#include "platform_linux/linux_process_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <thread>

extern char** environ;

namespace hv::platform {
namespace {

std::unexpected<ProcessFailure> failure(ProcessFailure::Kind kind, int code) {
  return std::unexpected(ProcessFailure{.kind = kind, .message = std::system_category().message(code)});
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Our end reads without waiting; the program's end stays blocking, as programs expect of their output.
struct OutputPipe {
  Fd ours;
  Fd theirs;
};

std::expected<OutputPipe, int> make_output_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  OutputPipe pipe{Fd(fds[0]), Fd(fds[1])};
  int flags = ::fcntl(fds[0], F_GETFL);
  if (flags < 0 || ::fcntl(fds[0], F_SETFL, flags | O_NONBLOCK) != 0) return std::unexpected(errno);
  return pipe;
}

// Takes what the pipe holds now, never waiting. Closes our end once the pipe has ended.
void drain(Fd& fd, std::string& into) {
  std::array<char, 16384> buffer;
  while (fd) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n > 0) {
      std::size_t room = kMaxCapturedOutput - std::min(into.size(), kMaxCapturedOutput);
      into.append(buffer.data(), std::min(static_cast<std::size_t>(n), room));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    fd.reset();  // end of output, or an error that no later read would cure
  }
}

bool has_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& additions) {
  std::vector<std::string> result;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    std::string_view name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& [added, value] : additions) replaced = replaced || added == name;
    if (!replaced) result.emplace_back(text);
  }
  for (const auto& [name, value] : additions) result.push_back(name + "=" + value);
  return result;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Starts the program with its output on the two pipes. The pid, or the error code.
std::expected<pid_t, int> spawn(const ProcessRequest& request, OutputPipe& out, OutputPipe& err) {
  posix_spawn_file_actions_t actions;
  if (int rc = ::posix_spawn_file_actions_init(&actions); rc != 0) return std::unexpected(rc);
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, out.theirs.get(), STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, err.theirs.get(), STDERR_FILENO);
  // Whatever else this process has open (listening sockets among them) must not live on in the program
  // or in a server it leaves running.
  ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);  // we may ignore it; the program should not inherit that
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_texts{request.program};
  argv_texts.insert(argv_texts.end(), request.arguments.begin(), request.arguments.end());
  std::vector<std::string> env_texts = environment_with(request.environment);
  std::vector<char*> argv = pointers_to(argv_texts);
  std::vector<char*> envp = pointers_to(env_texts);

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, request.program.c_str(), &actions, &attributes, argv.data(), envp.data());
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(rc);
  return pid;
}

void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

LinuxProcessRunner::LinuxProcessRunner()
    : LinuxProcessRunner(Timing{
          .now = [] { return std::chrono::steady_clock::now(); },
          .sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
      }) {}

LinuxProcessRunner::LinuxProcessRunner(Timing timing) : timing_(std::move(timing)) {}

std::expected<ProcessResult, ProcessFailure> LinuxProcessRunner::run(const ProcessRequest& request) const {
  bool nul = has_nul(request.program);
  for (const auto& argument : request.arguments) nul = nul || has_nul(argument);
  for (const auto& [name, value] : request.environment) nul = nul || has_nul(name) || has_nul(value);
  // A text with a NUL byte would reach the program cut short, as some other argument.
  if (nul || request.program.empty()) return failure(ProcessFailure::Kind::StartFailed, EINVAL);

  auto out = make_output_pipe();
  if (!out) return failure(ProcessFailure::Kind::StartFailed, out.error());
  auto err = make_output_pipe();
  if (!err) return failure(ProcessFailure::Kind::StartFailed, err.error());

  auto started = spawn(request, *out, *err);
  out->theirs.reset();
  err->theirs.reset();
  if (!started) return failure(ProcessFailure::Kind::StartFailed, started.error());
  pid_t pid = *started;

  ProcessResult result;
  const auto start = timing_.now();
  for (;;) {
    drain(out->ours, result.standard_output);
    drain(err->ours, result.standard_error);

    int status = 0;
    pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) {
      // What the program wrote is in the pipes by now. A process it left behind may hold the pipes open
      // for as long as it likes, so take what is there and do not wait for their end.
      drain(out->ours, result.standard_output);
      drain(err->ours, result.standard_error);
      result.exit_code = exit_code_of(status);
      return result;
    }
    if (ended < 0 && errno != EINTR) return failure(ProcessFailure::Kind::WaitFailed, errno);

    if (past_time_limit(timing_.now() - start, request.time_limit)) {
      ::kill(pid, SIGKILL);
      reap(pid);
      return std::unexpected(ProcessFailure{.kind = ProcessFailure::Kind::TimedOut, .message = {}});
    }
    timing_.sleep(request.poll_interval);
  }
}

std::optional<std::filesystem::path> LinuxProcessRunner::own_executable() const {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || path.empty()) return std::nullopt;
  return path;
}

}  // namespace hv::platform
