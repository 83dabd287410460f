#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace hv::platform {

// Shows files and folders in the desktop's file manager. Only absolute paths are shown; anything else is
// refused, so no path can read as an option of the program started. Each call answers whether something
// took the request, or why nothing did (for the log). Blocking: call from a blocking worker.
class FileRevealer {
 public:
  virtual ~FileRevealer() = default;

  // Opens the file's folder with the file selected.
  virtual std::expected<void, std::string> reveal_file(const std::filesystem::path& file) const = 0;
  // Opens the folder itself.
  virtual std::expected<void, std::string> open_folder(const std::filesystem::path& folder) const = 0;
};

}  // namespace hv::platform
