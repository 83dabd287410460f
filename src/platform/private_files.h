#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace hv::platform {

// Files that hold secrets (keys, tokens): only the owning user may read or write them, from the moment
// they exist, and a reader never sees one half-written.
class PrivateFiles {
 public:
  virtual ~PrivateFiles() = default;

  // Creates the folder, and any missing parents, accessible to the owner only. A folder that already
  // exists is left as it is. The error is the system's text.
  virtual std::expected<void, std::string> create_folder(const std::filesystem::path& folder) const = 0;

  // Makes an existing folder owner-only when other users may write in it (a folder holding keys and
  // tokens must not let anyone else put or swap files there). Answers whether it had to; a folder only the
  // owner may write is left as it is. The error is the system's text.
  virtual std::expected<bool, std::string> close_to_others(const std::filesystem::path& folder) const = 0;

  // Writes the bytes into a new owner-only file at `temp` (which must not exist), then renames it over
  // `target`. On failure the temporary file is removed and `target` is untouched. The error is the
  // system's text.
  virtual std::expected<void, std::string> replace_file(const std::filesystem::path& target,
                                                        const std::filesystem::path& temp,
                                                        std::span<const std::uint8_t> bytes) const = 0;
};

}  // namespace hv::platform
