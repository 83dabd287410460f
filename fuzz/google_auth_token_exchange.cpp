// The token endpoint's reply, read from the bytes the server sent.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "google_auth/provider_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)hv::google_auth::read_token_exchange_response(
      std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
