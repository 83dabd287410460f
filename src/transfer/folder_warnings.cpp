#include "transfer/folder_warnings.h"

namespace hv::transfer {

bool FolderWarnings::first_time(const std::string& folder) {
  std::lock_guard lock(mutex_);
  return told_.insert(folder).second;
}

}  // namespace hv::transfer
