#pragma once

#include <filesystem>
#include <optional>

namespace hv::platform {

// The user's standard folders. Each one may be unavailable (no home, an unset variable), in which case the
// caller falls back to the next candidate it knows of.
class KnownFolders {
 public:
  virtual ~KnownFolders() = default;

  // Where per-user application settings live.
  virtual std::optional<std::filesystem::path> roaming_app_data() const = 0;
  // The user's home folder.
  virtual std::optional<std::filesystem::path> profile() const = 0;
  // Where the user expects downloaded files.
  virtual std::optional<std::filesystem::path> downloads() const = 0;
};

}  // namespace hv::platform
