#include "google_auth/oauth_values.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "google_auth/base64url.h"
#include "google_auth/crypto.h"

namespace hv::google_auth {

PkcePair new_pkce_pair() {
  std::array<uint8_t, 32> random{};
  detail::secure_random(random);
  PkcePair pair;
  pair.verifier = base64url_encode({reinterpret_cast<const char*>(random.data()), random.size()});
  const auto digest = detail::sha256(pair.verifier);
  pair.challenge = base64url_encode({reinterpret_cast<const char*>(digest.data()), digest.size()});
  return pair;
}

std::string new_oauth_state() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::array<uint8_t, 16> random{};
  detail::secure_random(random);
  std::string out;
  out.reserve(32);
  for (const uint8_t b : random) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

}  // namespace hv::google_auth
