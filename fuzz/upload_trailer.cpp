// Input: the body of the phone's closing frame of an upload.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "transfer/upload_trailer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  hv::transfer::upload_trailer_from_body(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
