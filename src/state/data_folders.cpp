#include "state/data_folders.h"

#include <sys/stat.h>

#include <cerrno>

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

std::error_code create_private_dir(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    if (auto parent_ec = create_private_dir(parent)) return parent_ec;
  }
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  int err = errno;
  // Another process may have made it in the meantime; only an existing folder counts as success.
  if (err == EEXIST && fs::is_directory(dir, ec)) return {};
  return {err, std::generic_category()};
}

}  // namespace hv::state
