#pragma once

// Where a verified upload is stored: its target name, or the first free "stem (n).ext".

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/files.h"

namespace hv::transfer {

// The stem, or "file" when there is none.
std::string stem_or_default(std::optional<std::string_view> stem);

// The target when nothing is there, else the first free "stem (n)ext" for n from 1 to 999 in the
// target's folder (the receive folder when it has none), else "stem_{8 random hex digits}ext"; a stem
// that would make the name longer than 255 bytes is cut at a character boundary.
// An error while testing for existence counts as free.
std::filesystem::path choose_final_path(const std::filesystem::path& target,
                                        const std::filesystem::path& receive_dir);

// The length in bytes of the longest path a file stored for `target` can get: a collision's name is
// longer than the target's by at most a random suffix ("_" and 8 hex digits; " (999)" is shorter), within
// the 255 bytes of a name.
std::size_t longest_stored_path_bytes(const std::filesystem::path& target);

// The folder a file stored for `target` goes in: the target's, or the receive folder when it has none.
std::filesystem::path final_folder(const std::filesystem::path& target,
                                   const std::filesystem::path& receive_dir);

// Moves a verified file (the partial file, or its copy on another file system) to its final name in the
// same order of candidates, but each move refuses to replace a file, so one that appears between the choice
// and the move is never lost: the next candidate is taken instead. Gives the path the file was stored under,
// or the system's error (every candidate taken: "file exists"; a target on another file system than `from`:
// std::errc::cross_device_link, see transfer/upload_copy.h), with `from` left as it was. Blocks.
std::expected<std::filesystem::path, std::error_code> move_verified_upload(
    const platform::Files& files, const std::filesystem::path& from, const std::filesystem::path& target,
    const std::filesystem::path& receive_dir);

}  // namespace hv::transfer
