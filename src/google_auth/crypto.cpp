/*
 * Wraps OpenSSL's one-shot SHA256 call to return the raw 32-byte digest of a byte string.
 */
#include "google_auth/crypto.h"

#include <openssl/sha.h>

namespace hv::google_auth::detail {

std::array<uint8_t, 32> sha256_digest(std::string_view bytes) {
  std::array<uint8_t, 32> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return digest;
}

}  // namespace hv::google_auth::detail
