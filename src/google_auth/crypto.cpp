#include "google_auth/crypto.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdlib>

namespace hv::google_auth::detail {

std::array<uint8_t, 32> sha256(std::string_view bytes) {
  std::array<uint8_t, 32> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return digest;
}

void secure_random(std::span<uint8_t> out) {
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) std::abort();
}

}  // namespace hv::google_auth::detail
