#pragma once

// The receive folders the user has been told, in this run, that received files cannot be stored in, and
// which failures are the folder's rather than one file's, and their causes in the user's words.

#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <utility>

namespace hv::transfer {

class FolderWarnings {
 public:
  // True the first time `folder` is given with `cause`; false ever after.
  bool first_time(const std::string& folder, const std::string& cause);

 private:
  std::mutex mutex_;
  std::set<std::pair<std::string, std::string>> told_;  // a handful: few folders and few causes in one run
};

// Whether the system's error says that the folder refuses writes (a read-only or full file system, a quota,
// no permission, an immutable folder), so that every later upload would fail the same way, as opposed to
// a failure of one file or one connection.
bool is_folder_failure(const std::error_code& error);

// The cause of a failure of the disk (a folder's or one file's) in the user's words, for what the user is
// shown: the causes transfers meet have words of their own, any other is said to be the system's, with its
// number; the system's own text is for the log.
std::string folder_failure_cause(const std::error_code& error);

}  // namespace hv::transfer
