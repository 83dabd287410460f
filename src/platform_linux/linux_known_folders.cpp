#include "platform_linux/linux_known_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <iterator>
#include <utility>
#include <vector>

#include "base/close_on_exec.h"
#include "platform_linux/user_dirs.h"

namespace hv::platform {
namespace {

namespace fs = std::filesystem;

// An absolute path, or nothing: empty and relative values are not folders to use.
std::optional<fs::path> absolute(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  fs::path path(*value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace

std::optional<std::string> password_database_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr) {
    return std::nullopt;
  }
  // Accounts without a home name one that does not exist ("/nonexistent").
  std::error_code ec;
  if (!fs::is_directory(found->pw_dir, ec)) return std::nullopt;
  return std::string(found->pw_dir);
}

LinuxKnownFolders::LinuxKnownFolders() : LinuxKnownFolders(base::process_env, password_database_home) {}

LinuxKnownFolders::LinuxKnownFolders(base::EnvLookup env, AccountHome account_home)
    : env_(std::move(env)), account_home_(std::move(account_home)) {}

// The XDG rules say a relative value is invalid and must be ignored; an empty one counts as unset.
std::optional<fs::path> LinuxKnownFolders::absolute_var(const char* name) const {
  return absolute(env_(name));
}

std::optional<fs::path> LinuxKnownFolders::roaming_app_data() const {
  if (auto config = absolute_var("XDG_CONFIG_HOME")) return config;
  if (auto home = profile()) return *home / ".config";
  return std::nullopt;
}

std::optional<fs::path> LinuxKnownFolders::profile() const {
  if (auto home = absolute_var("HOME")) return home;
  return absolute(account_home_());
}

std::optional<fs::path> LinuxKnownFolders::downloads() const {
  if (auto downloads = absolute_var("XDG_DOWNLOAD_DIR")) return downloads;
  const std::optional<fs::path> home = profile();
  if (auto roaming = roaming_app_data()) {
    if (auto text = base::read_file(*roaming / "user-dirs.dirs", kMaxUserDirsBytes)) {
      if (auto named = user_dir_from_text(*text, "XDG_DOWNLOAD_DIR", home)) return named;
    }
  }
  if (home) return *home / "Downloads";
  return std::nullopt;
}

}  // namespace hv::platform
