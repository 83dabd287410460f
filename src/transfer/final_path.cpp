/*
 * Picks and claims the final name of a received file. split_target breaks the target into folder,
 * stem and extension once. numbered and randomised build candidates from those parts, each cut by
 * fit_name to fit within one name. choose_final_path only tests names. move_verified_upload walks
 * the same candidates but lets a move that refuses to replace decide, so a name taken between test
 * and move is skipped rather than overwritten.
 */
#include "transfer/final_path.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/path_text.h"
#include "base/uuid.h"
#include "platform/files.h"
#include "transfer/name_length.h"

namespace hv::transfer {
namespace {

constexpr int kMaxNumberedCandidates = 999;
constexpr std::size_t kRandomSuffixBytes = 9;  // "_" and the first 8 hex digits of a UUID
// A random name that is taken again is near impossible; a few tries keep a broken random source from
// looping forever.
constexpr int kMaxRandomCandidates = 8;

struct NameParts {
  std::filesystem::path folder;
  std::string stem;
  std::string extension;  // with its leading ".", or empty
};

NameParts split_target(const std::filesystem::path& target, const std::filesystem::path& receive_dir) {
  const std::filesystem::path name = target.filename();
  std::optional<std::string> stem;
  // An empty name, "." or ".." has no stem, so "file" is used and the extension is left empty. For
  // example, "docs/report.pdf" gives folder "docs", stem "report" and extension ".pdf".
  if (!name.empty() && name != "." && name != "..") stem = base::path_to_utf8(name.stem());
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = receive_dir;
  return {folder, stem_or_default(stem), stem ? base::path_to_utf8(name.extension()) : std::string()};
}

// A long stem gives way to the suffix, so that every candidate can be stored.
std::filesystem::path numbered(const NameParts& parts, int n) {
  return parts.folder / base::path_from_utf8(fit_name(parts.stem, fmt::format(" ({})", n), parts.extension));
}

std::filesystem::path randomised(const NameParts& parts) {
  const std::string uuid = base::new_uuid_v4();
  return parts.folder /
         base::path_from_utf8(fit_name(parts.stem, fmt::format("_{}", uuid.substr(0, 8)), parts.extension));
}

bool is_taken(const std::filesystem::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link still counts as taken. An error
  // leaves a status that exists() reads as missing.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace

std::string stem_or_default(std::optional<std::string_view> stem) {
  return stem ? std::string(*stem) : std::string("file");
}

std::filesystem::path choose_final_path(const std::filesystem::path& target,
                                        const std::filesystem::path& receive_dir) {
  if (!is_taken(target)) return target;
  const NameParts parts = split_target(target, receive_dir);
  for (int n = 1; n <= kMaxNumberedCandidates; ++n) {
    std::filesystem::path candidate = numbered(parts, n);
    if (!is_taken(candidate)) return candidate;
  }
  // After 999 taken names, a random name is returned without being tested.
  return randomised(parts);
}

std::size_t longest_stored_path_bytes(const std::filesystem::path& target) {
  // For example, a 250-byte name in a 300-byte path leaves 5 bytes of room, giving 300 + min(9, 5)
  // = 305. A 10-byte name in a 40-byte path gives 40 + 9 = 49.
  const std::size_t name = std::min(target.filename().native().size(), kMaxNameBytes);
  return target.native().size() + std::min(kRandomSuffixBytes, kMaxNameBytes - name);
}

std::filesystem::path final_folder(const std::filesystem::path& target,
                                   const std::filesystem::path& receive_dir) {
  return split_target(target, receive_dir).folder;
}

std::expected<std::filesystem::path, std::error_code> move_verified_upload(
    const platform::Files& files, const std::filesystem::path& from, const std::filesystem::path& target,
    const std::filesystem::path& receive_dir) {
  const NameParts parts = split_target(target, receive_dir);
  auto try_move = [&](const std::filesystem::path& candidate) -> std::expected<bool, std::error_code> {
    auto moved = files.move_no_replace(from, candidate);
    if (!moved) return std::unexpected(moved.error());
    return *moved == platform::MoveOutcome::kMoved;
  };

  auto moved = try_move(target);
  // Any error other than a taken name ends the search at once; no later candidate is tried.
  if (!moved) return std::unexpected(std::move(moved.error()));
  if (*moved) return target;
  for (int n = 1; n <= kMaxNumberedCandidates; ++n) {
    std::filesystem::path candidate = numbered(parts, n);
    moved = try_move(candidate);
    if (!moved) return std::unexpected(moved.error());
    if (*moved) return candidate;
  }
  // Random names are tried by the move itself, not tested first, so a clash only costs one of the
  // eight tries.
  for (int i = 0; i < kMaxRandomCandidates; ++i) {
    std::filesystem::path candidate = randomised(parts);
    moved = try_move(candidate);
    if (!moved) return std::unexpected(moved.error());
    if (*moved) return candidate;
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

}  // namespace hv::transfer
