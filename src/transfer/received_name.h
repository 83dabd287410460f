#pragma once

// Turning the names a phone gives an upload into safe places below the receive folder.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace hv::transfer {

// Partial files live here, directly inside the receive folder.
inline constexpr std::string_view kPartialFolderName = ".halvorantis_tmp";

// Drops control characters (below 32, and 127 to 159) and replaces each of  " * : < > ? |  by "_".
// Bytes that are not valid UTF-8 become U+FFFD, so the result always is.
std::string sanitize_component_chars(std::string_view text);

// The relative path (or, when it is blank, the file name) as components joined by "/": at least one, each
// safe as a Windows file name and at most 255 bytes (a longer one is cut, its extension kept), never ".."
// nor a prefix or root, and never the partial-file folder as the first component. When nothing usable is
// left the result is "file_{now_ms}".
std::string sanitize_relative_path(std::string_view relative_path, std::string_view file_name,
                                   std::int64_t now_ms);

// Where a sanitized relative path lands below the receive folder.
std::filesystem::path received_target_path(const std::filesystem::path& receive_dir,
                                           std::string_view sanitized_relative_path);

}  // namespace hv::transfer
