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

}  // namespace hv::state
