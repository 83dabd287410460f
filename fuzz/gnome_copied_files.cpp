// What another program offers as copied files: "x-special/gnome-copied-files", then the same bytes as a
// "text/uri-list".
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform_linux/file_uri_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)hv::platform::read_gnome_copied_files(text);
  (void)hv::platform::read_uri_list(text);
  return 0;
}
