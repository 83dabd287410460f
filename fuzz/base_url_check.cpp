// A link a phone asks the PC to open.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/open_url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)hv::base::checked_browser_url(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
