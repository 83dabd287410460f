#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace hv::platform {

// A folder on the way to a data folder that lets someone besides its owner, this user and root write in
// the data folder or move it away.
struct OpenFolder {
  enum class Cause {
    writable,  // the group or other users may write in it (and it is the data folder, or is not sticky)
    owner      // it holds the data folder and belongs to another user, who may move what it holds away
  };
  std::filesystem::path folder;
  std::uint32_t mode = 0;   // its permission bits, as found
  std::uint32_t owner = 0;  // its owner's user id
  Cause cause = Cause::writable;
};

// What close_to_others found at the folder's path, and did.
struct FolderClosing {
  enum class Found {
    closed_already,  // only its owner, this user, may write in it: nothing to do
    closed_now,      // others could write in it: their write permission is now off
    a_link,          // a link: left as it is, whatever it names
    anothers         // a folder another user owns: left as it is
  };
  Found found = Found::closed_already;
  // The permission bits as found and as left (equal unless `closed_now`); 0 for a link.
  std::uint32_t mode_before = 0;
  std::uint32_t mode_after = 0;
  // Set when, after that, someone besides the folder's owner, this user and root may still write in it or
  // move it away: the first folder that lets them, looking from the folder itself up to "/" along the way
  // its path takes (through every link). A folder that holds it is safe when only its owner may write in it,
  // or when it is sticky, and it belongs to this user, root or the folder's own owner.
  std::optional<OpenFolder> open;
};

// Files that hold secrets (keys, tokens): only the owning user may read or write them, from the moment
// they exist, and a reader never sees one half-written.
class PrivateFiles {
 public:
  virtual ~PrivateFiles() = default;

  // Creates the folder, and any missing parents, accessible to the owner only. A folder that already
  // exists is left as it is. The error is the system's text.
  virtual std::expected<void, std::string> create_folder(const std::filesystem::path& folder) const = 0;

  // Takes the group's and other users' write permission off an existing folder of this user (a folder
  // holding keys and tokens must not let anyone else put or swap files there); every other permission
  // stays. A link, or a folder another user owns, is left as it is: changing it would change what belongs
  // to someone else. Answers what it found and did, and whether anyone else may still write in the folder
  // or move it away (FolderClosing::open). The error is the system's text.
  virtual std::expected<FolderClosing, std::string> close_to_others(
      const std::filesystem::path& folder) const = 0;

  // Writes the bytes into a new owner-only file at `temp` (which must not exist), then renames it over
  // `target`. On failure the temporary file is removed and `target` is untouched. The error is the
  // system's text.
  virtual std::expected<void, std::string> replace_file(const std::filesystem::path& target,
                                                        const std::filesystem::path& temp,
                                                        std::span<const std::uint8_t> bytes) const = 0;
};

}  // namespace hv::platform
