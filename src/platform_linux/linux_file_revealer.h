#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/file_revealer.h"
#include "platform/process_runner.h"

namespace hv::platform {

struct LinuxFileRevealerSettings {
  // How long the file manager may take to answer before the folder is opened the plain way.
  std::chrono::milliseconds time_limit{5000};
  // The message bus to ask; none: the session bus of this process's environment.
  std::optional<std::string> bus_address{};
};

// Asks the desktop's file manager over the session bus (org.freedesktop.FileManager1: ShowItems for a file,
// ShowFolders for a folder, the path's file:// URI and an empty start-up id). When there is no bus, no file
// manager on it, an error or no answer in time, the folder (a file's parent) is opened with "xdg-open" as
// its one argument; it fails when xdg-open cannot start or ends with an error (one still running at its time
// limit has opened something).
class LinuxFileRevealer final : public FileRevealer {
 public:
  explicit LinuxFileRevealer(const ProcessRunner& runner, LinuxFileRevealerSettings settings = {})
      : runner_(runner), settings_(std::move(settings)) {}

  std::expected<void, std::string> reveal_file(const std::filesystem::path& file) const override;
  std::expected<void, std::string> open_folder(const std::filesystem::path& folder) const override;

 private:
  bool ask_file_manager(const char* method, const std::filesystem::path& path) const;
  std::expected<void, std::string> open_with_xdg(const std::filesystem::path& folder) const;

  const ProcessRunner& runner_;
  const LinuxFileRevealerSettings settings_;
};

}  // namespace hv::platform
