// The sign-in's loopback listener parses whatever a local process sends as the callback's query.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"
#include "google_auth/percent_coding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace hv::google_auth;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (const auto& [key, value] : parse_query_string(input)) {
    if (!hv::base::is_valid_utf8(key) || !hv::base::is_valid_utf8(value)) std::abort();
  }
  const std::string decoded = percent_decode(input);
  if (!hv::base::is_valid_utf8(decoded)) std::abort();
  // Encoding keeps only unreserved bytes, so decoding it gives back the input, repaired as UTF-8.
  if (percent_decode(percent_encode(input)) != hv::base::to_utf8_lossy(input)) std::abort();
  return 0;
}
