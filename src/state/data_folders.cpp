#include "state/data_folders.h"

#include <string>

namespace hv::state {

namespace fs = std::filesystem;

fs::path resolve_data_dir(const platform::KnownFolders& folders) {
  if (auto roaming = folders.roaming_app_data()) return *roaming / kProductFolderName;
  if (auto profile = folders.profile()) return *profile / kProductFolderName;
  return fs::path(".") / kProductFolderName;
}

namespace {

// The profile, else the absolute working directory, else ".".
fs::path home_or_working_dir(const platform::KnownFolders& folders) {
  if (auto profile = folders.profile()) return *profile;
  std::error_code ec;
  fs::path here = fs::current_path(ec);
  return ec ? fs::path(".") : here;
}

}  // namespace

fs::path default_receive_dir(const platform::KnownFolders& folders) {
  auto downloads = folders.downloads();
  fs::path dir = (downloads ? *downloads : home_or_working_dir(folders)) / kProductFolderName;
  std::error_code ignored;
  fs::create_directories(dir, ignored);
  return dir;
}

fs::path receive_dir_from_setting(const fs::path& setting, const platform::KnownFolders& folders) {
  if (setting.is_absolute()) return setting;
  const std::string& text = setting.native();
  const bool from_home = text == "~" || text.starts_with("~/");
  // "~//x" is "x" in the home, as in a shell; an absolute rest would replace the home when joined.
  const std::size_t rest = from_home ? text.find_first_not_of('/', 1) : 0;
  const fs::path home = home_or_working_dir(folders);
  return rest == std::string::npos ? home : home / text.substr(rest);
}

}  // namespace hv::state
