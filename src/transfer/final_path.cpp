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
  return randomised(parts);
}

std::size_t longest_stored_path_bytes(const std::filesystem::path& target) {
  const std::size_t name = std::min(target.filename().native().size(), kMaxNameBytes);
  return target.native().size() + std::min(kRandomSuffixBytes, kMaxNameBytes - name);
}

namespace {

// Moves `from` to the target, or to the first free name after it in the order of choose_final_path.
std::expected<std::filesystem::path, std::error_code> move_to_free_name(const platform::Files& files,
                                                                        const std::filesystem::path& from,
                                                                        const std::filesystem::path& target,
                                                                        const NameParts& parts) {
  auto try_move = [&](const std::filesystem::path& candidate) -> std::expected<bool, std::error_code> {
    auto moved = files.move_no_replace(from, candidate);
    if (!moved) return std::unexpected(moved.error());
    return *moved == platform::MoveOutcome::kMoved;
  };

  auto moved = try_move(target);
  if (!moved) return std::unexpected(std::move(moved.error()));
  if (*moved) return target;
  for (int n = 1; n <= kMaxNumberedCandidates; ++n) {
    std::filesystem::path candidate = numbered(parts, n);
    moved = try_move(candidate);
    if (!moved) return std::unexpected(moved.error());
    if (*moved) return candidate;
  }
  for (int i = 0; i < kMaxRandomCandidates; ++i) {
    std::filesystem::path candidate = randomised(parts);
    moved = try_move(candidate);
    if (!moved) return std::unexpected(moved.error());
    if (*moved) return candidate;
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

}  // namespace

std::expected<std::filesystem::path, std::error_code> store_verified_upload(
    const platform::Files& files, const std::filesystem::path& part_path, const std::filesystem::path& target,
    const std::filesystem::path& receive_dir) {
  const NameParts parts = split_target(target, receive_dir);
  auto stored = move_to_free_name(files, part_path, target, parts);
  if (stored || stored.error() != std::errc::cross_device_link) return stored;

  // The target's folder lies on another file system. The copy is made under a hidden name beside the
  // target (the partial's own, so the upload's claim covers it and a copy a crash left is replaced by the
  // next one), is on the disk before it takes a name a person sees, and takes it as a move on one disk
  // does. The partial file goes only once that name is on the disk as well: until then one of the two
  // holds the whole file.
  std::filesystem::path hidden = ".";
  hidden += part_path.filename();
  const std::filesystem::path copy = parts.folder / hidden;
  if (auto copied = files.copy_durably(part_path, copy); !copied) {
    (void)files.remove(copy);
    return std::unexpected(copied.error());
  }
  stored = move_to_free_name(files, copy, target, parts);
  if (!stored) {
    (void)files.remove(copy);
    return stored;
  }
  if (auto synced = files.sync_folder(parts.folder); !synced) {
    // Not known to be on the disk: not shown as stored. The partial file still holds the whole file.
    (void)files.remove(*stored);
    return std::unexpected(synced.error());
  }
  // A partial file that stays is cut by the next upload of its file, or removed within a day.
  (void)files.remove(part_path);
  return stored;
}

}  // namespace hv::transfer
