/*
 * Resolves the user's standard folders from environment variables read through an injected lookup:
 * each query takes its XDG variable when that holds an absolute path, else a folder under $HOME,
 * else gives none.
 */
#include "platform/linux/linux_known_folders.h"

#include <utility>

namespace hv::platform {

LinuxKnownFolders::LinuxKnownFolders() : env_(base::process_env) {}

LinuxKnownFolders::LinuxKnownFolders(base::EnvLookup env) : env_(std::move(env)) {}

// The XDG rules say a relative value is invalid and must be ignored; an empty one counts as unset.
std::optional<std::filesystem::path> LinuxKnownFolders::absolute_var(const char* name) const {
  std::optional<std::string> value = env_(name);
  if (!value || value->empty()) return std::nullopt;
  std::filesystem::path path(*value);
  // A relative value such as "docs" is dropped here, so downloads() falls back to $HOME/Downloads
  // instead.
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> LinuxKnownFolders::roaming_app_data() const {
  if (auto config = absolute_var("XDG_CONFIG_HOME")) return config;
  if (auto home = profile()) return *home / ".config";
  return std::nullopt;
}

std::optional<std::filesystem::path> LinuxKnownFolders::profile() const {
  return absolute_var("HOME");
}

std::optional<std::filesystem::path> LinuxKnownFolders::downloads() const {
  if (auto downloads = absolute_var("XDG_DOWNLOAD_DIR")) return downloads;
  if (auto home = profile()) return *home / "Downloads";
  return std::nullopt;
}

}  // namespace hv::platform
