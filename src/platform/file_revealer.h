#pragma once

#include <filesystem>

namespace hv::platform {

// Shows files and folders in the desktop's file manager. Only absolute paths are shown; anything else is
// ignored, so no path can read as an option of the program started. The outcome is not reported. Blocking:
// call from a blocking worker.
class FileRevealer {
 public:
  virtual ~FileRevealer() = default;

  // Opens the file's folder with the file selected.
  virtual void reveal_file(const std::filesystem::path& file) const = 0;
  // Opens the folder itself.
  virtual void open_folder(const std::filesystem::path& folder) const = 0;
};

}  // namespace hv::platform
