// ID tokens come from the token endpoint and from phones: the JWT payload decoder, the claims reader and
// the strict Base64 decoder under them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/base64.h"
#include "google_auth/provider_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)hv::google_auth::decode_jwt_payload(input);
  (void)hv::google_auth::read_id_token_claims(input);

  // Strict decoding accepts exactly one text per byte string: whatever decodes must encode back to itself.
  if (const auto bytes = hv::base::decode_base64url(input)) {
    if (hv::base::encode_base64url(*bytes) != input) std::abort();
  }
  if (hv::base::decode_base64url(hv::base::encode_base64url(input)) != input) std::abort();
  return 0;
}
