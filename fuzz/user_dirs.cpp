// The desktop's user-dirs.dirs as the known folders read it: any folder it gives is absolute.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform_linux/user_dirs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > hv::platform::kMaxUserDirsBytes) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& home :
       {std::optional<std::filesystem::path>("/home/u"), std::optional<std::filesystem::path>()}) {
    auto folder = hv::platform::user_dir_from_text(text, "XDG_DOWNLOAD_DIR", home);
    if (folder && (!folder->is_absolute() || folder->native().find('\0') != std::string::npos)) std::abort();
  }
  return 0;
}
