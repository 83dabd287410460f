#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_runner.h"
#include "platform_linux/linux_process_runner.h"

namespace hv::usb::testing {

// Writes an executable shell script standing in for adb. Every run appends its arguments, joined by
// blanks, as one line of `log`. `body` is shell code run after that, with the arguments in "$@". The
// script uses shell built-ins and absolute paths only, so it works with a search path that holds
// nothing but its own folder.
inline void write_fake_adb(const std::filesystem::path& path, const std::filesystem::path& log,
                           std::string_view body) {
  std::filesystem::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary);
    out << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << log.string() << "'\n" << body << "\n";
  }
  std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec);
}

// A fake adb that works: "version" succeeds, "devices" prints `listing`, and "reverse" succeeds unless
// its serial is one of `failing` (which fail with `error` on standard error).
inline std::string fake_adb_body(std::string_view listing, std::vector<std::string> failing = {},
                                 std::string_view error = "error: device offline") {
  std::ostringstream s;
  s << "case \"$1\" in\n"
    << "  version) echo 'Android Debug Bridge version 1.0.41'; exit 0 ;;\n"
    << "  devices) printf '%s' '" << listing << "'; exit 0 ;;\n"
    << "  -s)\n    case \"$2\" in\n";
  for (const auto& serial : failing)
    s << "      '" << serial << "') printf '%s\\n' '" << error << "' >&2; exit 1 ;;\n";
  s << "    esac\n    exit 0 ;;\n"
    << "esac\nexit 1";
  return s.str();
}

inline std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Sets the search path for the life of the object, then puts the old one back.
class SearchPath {
 public:
  explicit SearchPath(const std::string& value) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~SearchPath() {
    if (old_) {
      ::setenv("PATH", old_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }
  SearchPath(const SearchPath&) = delete;
  SearchPath& operator=(const SearchPath&) = delete;

 private:
  std::optional<std::string> old_;
};

// The real runner, counting the programs it starts. With `hide_own_executable` the places beside the
// executable are not searched, so only the candidates a test sets up are found.
class CountingRunner final : public platform::ProcessRunner {
 public:
  explicit CountingRunner(bool hide_own_executable = false) : hide_own_executable_(hide_own_executable) {}

  std::expected<platform::ProcessResult, platform::ProcessFailure> run(
      const platform::ProcessRequest& request) const override {
    ++runs;
    return real_.run(request);
  }
  std::optional<std::filesystem::path> own_executable() const override {
    if (hide_own_executable_) return std::nullopt;
    return real_.own_executable();
  }

  mutable std::atomic<int> runs{0};

 private:
  bool hide_own_executable_;
  platform::LinuxProcessRunner real_;
};

}  // namespace hv::usb::testing
