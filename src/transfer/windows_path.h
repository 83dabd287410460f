#pragma once

// Windows path grammar, written out because the filesystem library on other platforms does not parse it.

#include <string_view>
#include <vector>

namespace hv::transfer {

// The ordinary name components of a Windows path that uses "/" as its only separator. Dropped: a drive
// prefix ("C:"), a share prefix ("//server/share"), a device or verbatim prefix ("//./X", "//?/X",
// "//?/UNC/server/share"), the root, empty components, "." and "..". The views point into `path`.
std::vector<std::string_view> windows_name_components(std::string_view path);

// CON, PRN, AUX, NUL, COM1 to COM9 or LPT1 to LPT9, by the name's part before its first ".", trimmed of
// white space, in any letter case.
bool is_reserved_device_name(std::string_view component);

}  // namespace hv::transfer
