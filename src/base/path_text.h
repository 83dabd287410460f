#pragma once

// Paths built from UTF-8 text and back, the same on every platform (a plain std::string would be read in
// the local code page on Windows).

#include <filesystem>
#include <string>
#include <string_view>

namespace hv::base {

std::filesystem::path path_from_utf8(std::string_view text);
// The path as text: on Linux a name is any bytes, and those that are not UTF-8 become U+FFFD, so the text
// names the file for a person but does not reach it; keep the path itself for that.
std::string path_to_utf8(const std::filesystem::path& path);

// Whether `candidate`, taken lexically, lies strictly below `folder`.
bool is_inside_folder(const std::filesystem::path& folder, const std::filesystem::path& candidate);

}  // namespace hv::base
