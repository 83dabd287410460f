// ID tokens come from the token endpoint and from phones: the JWT payload decoder, the claims reader and
// the strict Base64 decoder under them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "google_auth/base64url.h"
#include "google_auth/provider_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)hv::google_auth::decode_jwt_payload(input);
  (void)hv::google_auth::read_id_token_claims(input);

  // Strict decoding accepts exactly one text per byte string: whatever decodes must encode back to itself.
  if (const auto bytes = hv::google_auth::base64url_decode(input)) {
    if (hv::google_auth::base64url_encode(*bytes) != input) std::abort();
  }
  if (hv::google_auth::base64url_decode(hv::google_auth::base64url_encode(input)) != input) std::abort();
  return 0;
}
