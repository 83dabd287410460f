/*
 * Fills fixed-size byte arrays from the given random source and turns them into the text sent with
 * the OAuth request: URL-safe Base64 for the PKCE pair, hex for the state.
 */
#include "google_auth/oauth_values.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "base/base64.h"
#include "base/hex.h"
#include "base/sha256.h"

namespace hv::google_auth {

PkcePair new_pkce_pair(const base::RandomFill& fill) {
  std::array<uint8_t, 32> random{};
  fill(random);
  PkcePair pair;
  pair.verifier = base::encode_base64url({reinterpret_cast<const char*>(random.data()), random.size()});
  // The challenge hashes the verifier's text, not the raw random bytes.
  const auto digest = base::sha256_digest(pair.verifier);
  pair.challenge = base::encode_base64url({reinterpret_cast<const char*>(digest.data()), digest.size()});
  return pair;
}

std::string new_oauth_state(const base::RandomFill& fill) {
  std::array<uint8_t, 16> random{};
  fill(random);
  return base::to_hex(random);
}

}  // namespace hv::google_auth
