#pragma once

#include <filesystem>
#include <optional>

#include "platform/single_instance.h"

namespace hv::platform {

// Where the instance lock and the host socket live: in $XDG_RUNTIME_DIR (`runtime_dir`, when set and
// absolute), else in the data folder.
struct InstancePaths {
  std::filesystem::path lock_file;
  std::filesystem::path socket;
};
InstancePaths instance_paths(const std::optional<std::filesystem::path>& runtime_dir,
                             const std::filesystem::path& data_dir);

// An exclusive lock on an owner-only file, held (never released) for the life of the process. A second copy
// finds it taken, sends {"host":"show-main"} to the first copy's socket, and answers false.
class LinuxSingleInstance final : public SingleInstance {
 public:
  explicit LinuxSingleInstance(InstancePaths paths);
  ~LinuxSingleInstance() override;

  bool ensure_single_instance() override;

 private:
  InstancePaths paths_;
  int fd_ = -1;
};

}  // namespace hv::platform
