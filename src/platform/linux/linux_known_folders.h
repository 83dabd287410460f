#pragma once

#include <optional>

#include "base/env.h"
#include "platform/known_folders.h"

namespace hv::platform {

// Known folders from the XDG variables and $HOME. The environment lookup is injected so that tests can
// describe an environment without changing the process's own.
class LinuxKnownFolders final : public KnownFolders {
 public:
  // Reads the process environment.
  LinuxKnownFolders();
  explicit LinuxKnownFolders(base::EnvLookup env);

  // $XDG_CONFIG_HOME, else $HOME/.config.
  std::optional<std::filesystem::path> roaming_app_data() const override;
  // $HOME.
  std::optional<std::filesystem::path> profile() const override;
  // $XDG_DOWNLOAD_DIR, else $HOME/Downloads.
  std::optional<std::filesystem::path> downloads() const override;

 private:
  std::optional<std::filesystem::path> absolute_var(const char* name) const;

  base::EnvLookup env_;
};

}  // namespace hv::platform
