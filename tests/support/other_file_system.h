#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "support/eventually.h"
#include "support/temp_folder.h"

extern char** environ;

namespace hv::testing {

// A folder on another file system than a given folder, for files that cannot simply be moved there:
// below /dev/shm when that is another file system, else on a tmpfs that a child process mounts in a mount
// namespace of its own (`unshare -m`, as root), reached through that process's root (/proc/<pid>/root), so
// the machine's own mounts never change. The folder and the mount go with the object.
class OtherFileSystem {
 public:
  // The folder, or why there is none.
  static std::expected<std::unique_ptr<OtherFileSystem>, std::string> near(
      const std::filesystem::path& near) {
    const auto device = device_of(near);
    if (!device) return std::unexpected("cannot stat " + near.string());
    auto other = std::unique_ptr<OtherFileSystem>(new OtherFileSystem);
    std::error_code ec;
    if (std::filesystem::is_directory("/dev/shm", ec)) {
      other->shm_.emplace("/dev/shm");
      if (device_of(other->shm_->path()) != device) {
        other->path_ = other->shm_->path();
        return other;
      }
      other->shm_.reset();
    }
    if (auto mounted = other->mount_tmpfs(*device); !mounted) return std::unexpected(mounted.error());
    return other;
  }

  ~OtherFileSystem() {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  OtherFileSystem() = default;

  static std::optional<dev_t> device_of(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return status.st_dev;
  }

  std::expected<void, std::string> mount_tmpfs(dev_t other_than) {
    const std::filesystem::path point = mount_point_.path();
    const std::string script = "mount -t tmpfs tmpfs \"$0\" && exec sleep 3600";
    const char* argv[] = {"unshare", "-m",           "--propagation", "private", "sh",
                          "-c",      script.c_str(), point.c_str(),   nullptr};
    if (::posix_spawnp(&child_, "unshare", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
      return std::unexpected("no unshare to mount a tmpfs in a mount namespace of its own");
    const std::filesystem::path seen = "/proc/" + std::to_string(child_) + "/root" + point.string();
    const bool mounted = eventually([&] {
      if (::waitpid(child_, nullptr, WNOHANG) == child_) {
        child_ = -1;
        return true;
      }
      const auto device = device_of(seen);
      return device && *device != other_than;
    });
    if (!mounted || child_ < 0) return std::unexpected("cannot mount a tmpfs (unshare -m needs root)");
    path_ = seen;
    return {};
  }

  std::optional<TempFolder> shm_;
  TempFolder mount_point_;
  pid_t child_ = -1;
  std::filesystem::path path_;
};

}  // namespace hv::testing
