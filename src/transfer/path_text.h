#pragma once

// Paths built from UTF-8 text and back, the same on every platform (a plain std::string would be read in
// the local code page on Windows).

#include <filesystem>
#include <string>
#include <string_view>

namespace hv::transfer {

std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

// Whether `candidate`, taken lexically, lies strictly below `folder`.
bool is_inside_folder(const std::filesystem::path& folder, const std::filesystem::path& candidate);

}  // namespace hv::transfer
