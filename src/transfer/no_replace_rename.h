#pragma once

// Moving a file to a name without ever replacing what is already there.

#include <expected>
#include <filesystem>
#include <string>

namespace hv::transfer {

enum class NoReplaceMethod {
  kAtomicRename,     // one atomic rename that refuses an existing target (Linux renameat2)
  kHardLink,         // link the new name (refused when it exists), then unlink the old one
  kCheckThenRename,  // last resort for file systems with neither: a small window remains
};

enum class MoveOutcome { kMoved, kTargetExists };

// Moves `from` to `to` unless `to` exists. Starts with `first` and falls back to the next method when
// the file system does not support one; tests start further down to reach the fallbacks.
std::expected<MoveOutcome, std::string> move_no_replace(
    const std::filesystem::path& from, const std::filesystem::path& to,
    NoReplaceMethod first = NoReplaceMethod::kAtomicRename);

}  // namespace hv::transfer
