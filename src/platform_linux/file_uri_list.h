#pragma once

// The two ways X11 programs offer copied files: "text/uri-list" (one URI a line, CRLF, "#" lines are
// comments) and "x-special/gnome-copied-files" ("copy" or "cut", then one URI a line).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace hv::platform {

// The local files of a "text/uri-list": file URIs without a host or with "localhost"; others are skipped.
std::vector<std::string> read_uri_list(std::string_view text);

// The local files of an "x-special/gnome-copied-files"; nothing when the first line is neither "copy" nor
// "cut".
std::vector<std::string> read_gnome_copied_files(std::string_view text);

// The two forms of a copy of these files, each path resolved to its real path when it exists.
std::string write_uri_list(const std::vector<std::filesystem::path>& paths);
std::string write_gnome_copied_files(const std::vector<std::filesystem::path>& paths);

}  // namespace hv::platform
