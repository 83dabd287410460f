#include "transfer/folder_warnings.h"

#include <cerrno>

namespace hv::transfer {

bool FolderWarnings::first_time(const std::string& folder, const std::string& cause) {
  std::lock_guard lock(mutex_);
  return told_.emplace(folder, cause).second;
}

bool is_folder_failure(const std::error_code& error) {
  if (!error) return false;
  const std::error_condition condition = error.default_error_condition();
  return condition == std::errc::read_only_file_system || condition == std::errc::no_space_on_device ||
         condition == std::errc::permission_denied || condition == std::errc::operation_not_permitted ||
         condition == std::error_condition(EDQUOT, std::generic_category());
}

}  // namespace hv::transfer
