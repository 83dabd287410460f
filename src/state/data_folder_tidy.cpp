/*
 * Checks at start who may write in the data folder, then removes the temporary files that the
 * program's own interrupted saves left there. tidy_data_folder first asks PrivateFiles to close
 * the folder to others. A folder that stays open, a link, or another user's folder ends the call
 * there. A folder that is closed now, or that could not be checked, goes on to the scan. The scan
 * removes only regular files whose names is_leftover_of_a_save accepts, through the small text
 * checks above it.
 */
#include "state/data_folder_tidy.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <system_error>

#include "base/path_text.h"
#include "base/tls_identity.h"
#include "state/config_file.h"
#include "state/logger.h"
#include "state/proven_addresses.h"

namespace hv::state {

namespace fs = std::filesystem;

namespace {

// Empty text is not digits, so "5." or ".5" fails is_backup_stamp.
bool is_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// As base::new_uuid_v4 writes one: 8-4-4-4-12 lowercase hex digits.
bool is_uuid(std::string_view text) {
  // Any other length fails, uppercase hex fails, and a dash anywhere but the four fixed places
  // fails.
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool dash_here = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_here ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// "<seconds>" or "<seconds>.<n>", as the settings file's backup names go.
bool is_backup_stamp(std::string_view text) {
  // Splits at the first dot only: "1700.2" passes, while "1700.2.3" fails because "2.3" is not all
  // digits.
  const auto dot = text.find('.');
  if (dot == std::string_view::npos) return is_digits(text);
  return is_digits(text.substr(0, dot)) && is_digits(text.substr(dot + 1));
}

// Leaves `text` untouched when the prefix is absent, so callers can chain strips on a copy.
bool strip(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

}  // namespace

bool is_leftover_of_a_save(std::string_view name) {
  if (!name.ends_with(".tmp")) return false;
  name.remove_suffix(4);
  const std::array<std::string_view, 4> targets = {kConfigFileName, kProvenAddressesFileName,
                                                   base::kTlsCertFile, base::kTlsKeyFile};
  for (const std::string_view target : targets) {
    // A fresh copy for each target, since a failed chain may already have removed a prefix:
    // "config.json.x" loses "config.json" before it fails.
    std::string_view rest = name;
    if (strip(rest, target) && strip(rest, ".") && is_uuid(rest)) return true;
  }
  std::string_view rest = name;
  // "config.json.corrupt.1700.1.tmp" arrives as "config.json.corrupt.1700.1", and "1700.1" is left
  // for the stamp check.
  return strip(rest, kConfigFileName) && strip(rest, ".corrupt.") && is_backup_stamp(rest);
}

namespace {

// The owner cause names the owner's uid; any other cause shows the mode in octal, 0777 printed as
// "0777".
std::string why_open(const platform::OpenFolder& open) {
  if (open.cause == platform::OpenFolder::Cause::owner) {
    return fmt::format("it lies in {}, which belongs to another user (uid {}), who may move it away",
                       base::path_to_utf8(open.folder), open.owner);
  }
  return fmt::format("other users may write in {} ({:04o})", base::path_to_utf8(open.folder), open.mode);
}

}  // namespace

std::optional<platform::OpenFolder> tidy_data_folder(const fs::path& data_dir,
                                                     const platform::PrivateFiles& files) {
  using Found = platform::FolderClosing::Found;
  const std::string shown = base::path_to_utf8(data_dir);
  auto closed = files.close_to_others(data_dir);
  // An open folder returns before the scan, so nothing is removed from a folder that others may
  // still change.
  if (closed && closed->open) {
    logger()->warn(
        "The data folder {} is not used: {}; settings, paired phones and the TLS identity are neither read "
        "from it nor saved into it this run (chmod go-w on that folder, or a data folder of one's own)",
        shown, why_open(*closed->open));
    return closed->open;
  }
  // A failed check only warns and falls through to the scan; a link or another user's folder
  // returns before it.
  if (!closed) {
    logger()->warn("Could not check who may write in the data folder {}: {}", shown, closed.error());
  } else if (closed->found == Found::a_link) {
    logger()->warn("The data folder {} is a link; what it names is left as it is, permissions and files",
                   shown);
    return std::nullopt;
  } else if (closed->found == Found::anothers) {
    logger()->warn("The data folder {} belongs to another user; it is left as it is, permissions and files",
                   shown);
    return std::nullopt;
  } else if (closed->found == Found::closed_now) {
    logger()->warn(
        "The data folder {} was writable by other users ({:04o}); now only its owner may write in it "
        "({:04o})",
        shown, closed->mode_before, closed->mode_after);
  }

  std::error_code ec;
  std::size_t removed = 0;
  // The error_code overloads keep iteration from throwing; the first error ends the scan without a
  // log line.
  for (fs::directory_iterator it(data_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    if (!is_leftover_of_a_save(entry.path().filename().native())) continue;
    std::error_code type_error;
    // Only files: a link or a folder of that name was not made by a save.
    if (entry.symlink_status(type_error).type() != fs::file_type::regular) continue;
    std::error_code remove_error;
    // A failed removal is skipped and not counted.
    if (fs::remove(entry.path(), remove_error)) ++removed;
  }
  if (removed > 0) logger()->info("Temporary files left by interrupted saves removed: {}", removed);
  return std::nullopt;
}

}  // namespace hv::state
