// Per-sign-in random values: the PKCE pair and the OAuth state.
#pragma once

#include <string>

#include "base/random.h"

namespace hv::google_auth {

struct PkcePair {
  std::string verifier;   // 43 characters, URL-safe Base64 of 32 random bytes
  std::string challenge;  // 43 characters, URL-safe Base64 of SHA-256(verifier); method "S256"
};

// `fill` is the secure generator; tests pass fixed bytes.
PkcePair new_pkce_pair(const base::RandomFill& fill = base::csprng_fill);

// 32 lower-case hex digits from 16 random bytes.
std::string new_oauth_state(const base::RandomFill& fill = base::csprng_fill);

}  // namespace hv::google_auth
