#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/env.h"
#include "platform/known_folders.h"

namespace hv::platform {

// Known folders from the XDG variables, the home folder and the desktop's user-dirs.dirs. The environment and
// the password database are injected so that tests can describe a user without changing the process's own.
class LinuxKnownFolders final : public KnownFolders {
 public:
  // The home folder the password database gives the user, or nothing.
  using AccountHome = std::function<std::optional<std::string>()>;

  // Reads the process environment and the password database.
  LinuxKnownFolders();
  LinuxKnownFolders(base::EnvLookup env, AccountHome account_home);

  // $XDG_CONFIG_HOME, else the profile's .config.
  std::optional<std::filesystem::path> roaming_app_data() const override;
  // $HOME, else the home folder of the user's account: a program started without HOME (by a service
  // manager, say) still finds the user's settings.
  std::optional<std::filesystem::path> profile() const override;
  // $XDG_DOWNLOAD_DIR, else the one that the desktop's user-dirs.dirs (in the roaming folder) names, which
  // is often not "Downloads" ("Tải xuống" on a Vietnamese desktop), else the profile's Downloads.
  std::optional<std::filesystem::path> downloads() const override;

 private:
  std::optional<std::filesystem::path> absolute_var(const char* name) const;

  base::EnvLookup env_;
  AccountHome account_home_;
};

// The home folder of the account running the process, from the password database; nothing when the account
// has none or it is not an existing folder.
std::optional<std::string> password_database_home();

}  // namespace hv::platform
