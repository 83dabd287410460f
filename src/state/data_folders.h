#pragma once

#include <filesystem>
#include <system_error>

#include "platform/known_folders.h"

namespace hv::state {

// The folder name used under the data and receive base folders.
inline constexpr const char* kProductFolderName = "Halvorantis";

// The data folder: "Halvorantis" under the roaming application data, else under the profile, else under
// the relative path ".". Nothing is created.
std::filesystem::path resolve_data_dir(const platform::KnownFolders& folders);

// The default receive folder: "Halvorantis" under the downloads folder, else under the profile, else under
// the absolute current working directory. The folder is created with its missing parents; a failure to
// create it is ignored and the path is returned all the same.
std::filesystem::path default_receive_dir(const platform::KnownFolders& folders);

// The receive folder a setting names, made absolute as a shell would take it from the home: a leading "~"
// alone or before "/" is the home, and any other relative folder lies in the home too (not in whatever
// folder the program was started from); without a home, the absolute working directory stands in for it.
// An absolute folder is kept as it is. Nothing is created.
std::filesystem::path receive_dir_from_setting(const std::filesystem::path& setting,
                                               const platform::KnownFolders& folders);

}  // namespace hv::state
