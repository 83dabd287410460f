#include "state/data_folders.h"

namespace hv::state {

namespace fs = std::filesystem;

fs::path resolve_data_dir(const platform::KnownFolders& folders) {
  if (auto roaming = folders.roaming_app_data()) return *roaming / kProductFolderName;
  if (auto profile = folders.profile()) return *profile / kProductFolderName;
  return fs::path(".") / kProductFolderName;
}

fs::path default_receive_dir(const platform::KnownFolders& folders) {
  fs::path base;
  if (auto downloads = folders.downloads()) {
    base = *downloads;
  } else if (auto profile = folders.profile()) {
    base = *profile;
  } else {
    std::error_code ec;
    base = fs::current_path(ec);
    if (ec) base = ".";
  }
  fs::path dir = base / kProductFolderName;
  std::error_code ignored;
  fs::create_directories(dir, ignored);
  return dir;
}

}  // namespace hv::state
