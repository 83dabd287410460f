#pragma once

// The folders the user has been told, in this run, that received files cannot be stored in.

#include <mutex>
#include <set>
#include <string>

namespace hv::transfer {

class FolderWarnings {
 public:
  // True the first time `folder` is given; false ever after.
  bool first_time(const std::string& folder);

 private:
  std::mutex mutex_;
  std::set<std::string> told_;  // the receive folders set in one run: a handful
};

}  // namespace hv::transfer
