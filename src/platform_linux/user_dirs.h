#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace hv::platform {

// A user-dirs.dirs file longer than this is not one the desktop wrote (it holds a handful of short lines),
// and is not read.
inline constexpr std::size_t kMaxUserDirsBytes = 64 * 1024;

// The folder that the text of a user-dirs.dirs file gives `key` (say "XDG_DOWNLOAD_DIR"). The file is shell
// syntax, but it is read here without a shell: only the two forms that the desktop's own tool writes are
// taken, each as one line `KEY="value"` (spaces around the "=" allowed, nothing but spaces after the closing
// quote):
//   "$HOME/<path>" (or "$HOME" alone), the path under `home`; without a home such a line gives nothing;
//   "/<path>", an absolute path.
// Inside the quotes a backslash takes the next character as it stands; an unescaped "$" (other than the
// leading
// "$HOME") or "`" would ask a shell to expand something, so such a line is passed over, as is any other form,
// a line with a NUL byte, and a comment. Of the lines left, the last one for the key wins, as when the file
// is sourced. Nothing when no line gives the key a folder.
std::optional<std::filesystem::path> user_dir_from_text(std::string_view text, std::string_view key,
                                                        const std::optional<std::filesystem::path>& home);

}  // namespace hv::platform
