#pragma once

#include <sys/file.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/single_instance.h"

namespace hv::platform {

// Where the instance lock and the host socket live: in $XDG_RUNTIME_DIR (`runtime_dir`, when set and
// absolute), else in the data folder. The browser host writes its page's address beside them. The data
// folder holds a lock of its own (the same file when the runtime folder is not used): copies with different
// runtime folders and one data folder would otherwise save into it, and tidy it, at once.
struct InstancePaths {
  std::filesystem::path lock_file;
  std::filesystem::path socket;
  std::filesystem::path page_address;
  std::filesystem::path data_lock;
};
InstancePaths instance_paths(const std::optional<std::filesystem::path>& runtime_dir,
                             const std::filesystem::path& data_dir);

// The place the program uses: the runtime folder when it is an existing folder whose socket path fits a Unix
// socket address, else the data folder, with `fallback` saying why and where they went. The data folder is
// created (owner-only, by `create_data_dir`) either way, since it holds its own lock. An error names why
// neither folder can hold them.
struct InstancePlace {
  InstancePaths paths;
  std::optional<std::string> fallback;
};
std::expected<InstancePlace, std::string> choose_instance_place(
    const std::optional<std::filesystem::path>& runtime_dir, const std::filesystem::path& data_dir,
    const std::function<bool(const std::filesystem::path&)>& create_data_dir);

// Exclusive locks on owner-only files, the runtime folder's and the data folder's, held (never released) for
// the life of the process. A second copy finds one taken, sends {"host":"show-main"} to the first copy's
// socket, and answers `another_copy`. A first copy on the browser host has no socket: the second one then
// prints the page's address on standard output (to the user who started it; it is never logged), when the
// address file is the user's own and its page answers. A first copy whose socket is out of reach (in a
// runtime folder of its own) is named on standard error, with the data folder they share.
//
// A data folder that takes no writes at all (a read-only disk, a folder this user may not write) needs no
// lock, since no copy can save into it: the copy goes on without. Anything else that keeps a lock from being
// made (a folder, a socket, a link or another user's file in its place; a runtime folder that takes no
// writes) answers `no_lock` with what stands where, and the copy does not start. A file system that offers
// no locks at all (ENOLCK, as a network home may) lets the copy run, with one warning.
class LinuxSingleInstance final : public SingleInstance {
 public:
  // How a descriptor is locked: flock, or a stand-in in tests.
  using LockCall = int (*)(int fd, int operation);

  explicit LinuxSingleInstance(InstancePaths paths, LockCall lock_call = ::flock);
  ~LinuxSingleInstance() override;

  InstanceCheck ensure_single_instance() override;

 private:
  InstancePaths paths_;
  LockCall lock_call_;
  int fd_ = -1;
  int data_fd_ = -1;
};

}  // namespace hv::platform
