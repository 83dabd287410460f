#pragma once

// Where a verified upload is stored: its target name, or the first free "stem (n).ext".

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// Moves a verified partial file to its final name in the same order of candidates, but each move
// refuses to replace a file, so one that appears between the choice and the move is never lost: the next
// candidate is taken instead. Gives the path the file was stored under. Blocks.
std::expected<std::filesystem::path, std::string> store_verified_upload(
    const platform::Files& files, const std::filesystem::path& part_path, const std::filesystem::path& target,
    const std::filesystem::path& receive_dir);

}  // namespace hv::transfer
