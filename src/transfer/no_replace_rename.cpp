/*
 * Moves a file to a new name without overwriting, using up to three methods tried in a fixed
 * order. Each method reports one Attempt. classify maps the system's error to a taken target, to
 * an unsupported method that lets the next one run, or to a plain failure. move_no_replace starts
 * at the chosen method and turns the final attempt into a MoveOutcome or the error's text.
 */
#include "transfer/no_replace_rename.h"

#include <cerrno>
#include <system_error>

#ifdef __linux__
#include <fcntl.h>
#include <stdio.h>
#endif

namespace hv::transfer {
namespace {

enum class Attempt { kMoved, kTargetExists, kUnsupported, kFailed };

struct Result {
  Attempt attempt;
  std::error_code ec;
};

bool means_unsupported(const std::error_code& ec) {
  // These mean the kernel or file system lacks the method, so the caller falls through to the next
  // one instead of failing.
  return ec == std::errc::invalid_argument || ec == std::errc::function_not_supported ||
         ec == std::errc::operation_not_supported || ec == std::errc::not_supported ||
         ec == std::errc::operation_not_permitted;
}

Result classify(const std::error_code& ec) {
  if (!ec) return {Attempt::kMoved, {}};
  if (ec == std::errc::file_exists) return {Attempt::kTargetExists, ec};
  if (means_unsupported(ec)) return {Attempt::kUnsupported, ec};
  return {Attempt::kFailed, ec};
}

Result atomic_rename(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef __linux__
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return {Attempt::kMoved, {}};
  return classify(std::error_code(errno, std::generic_category()));
#else
  (void)from;
  (void)to;
  // Without renameat2, the result is unsupported, so the next method gets its turn.
  return {Attempt::kUnsupported, {}};
#endif
}

Result link_then_unlink(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  // create_hard_link refuses an existing name, and that refusal is what keeps the target from
  // being replaced.
  std::filesystem::create_hard_link(from, to, ec);
  Result linked = classify(ec);
  if (linked.attempt != Attempt::kMoved) return linked;
  std::filesystem::remove(from, ec);
  if (ec) {
    // Leaving both names would let a later resume of the partial file cut the stored file through the
    // shared inode; take the new name back and report the failure instead.
    std::error_code ignored;
    std::filesystem::remove(to, ignored);
    return {Attempt::kFailed, ec};
  }
  return linked;
}

Result check_then_rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  // The test and the rename are two separate steps, which is why this method is tried last.
  if (std::filesystem::exists(std::filesystem::symlink_status(to, ec))) return {Attempt::kTargetExists, {}};
  std::filesystem::rename(from, to, ec);
  return ec ? Result{Attempt::kFailed, ec} : Result{Attempt::kMoved, {}};
}

}  // namespace

std::expected<MoveOutcome, std::string> move_no_replace(const std::filesystem::path& from,
                                                        const std::filesystem::path& to,
                                                        NoReplaceMethod first) {
  Result result{Attempt::kUnsupported, {}};
  if (first == NoReplaceMethod::kAtomicRename) result = atomic_rename(from, to);
  if (result.attempt == Attempt::kUnsupported && first != NoReplaceMethod::kCheckThenRename) {
    result = link_then_unlink(from, to);
  }
  if (result.attempt == Attempt::kUnsupported) result = check_then_rename(from, to);

  switch (result.attempt) {
    case Attempt::kMoved:
      return MoveOutcome::kMoved;
    case Attempt::kTargetExists:
      return MoveOutcome::kTargetExists;
    // Only kFailed reaches here, because the last step never returns kUnsupported.
    default:
      return std::unexpected(result.ec.message());
  }
}

}  // namespace hv::transfer
