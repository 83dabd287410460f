// The check of a phone's Google ID token during pairing: the provider's token-info endpoint reads the
// token, and the claims it answers with are then held to our own rules.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "google_auth/http_client.h"
#include "google_auth/provider_records.h"

namespace hv::google_auth {

// The identity provider's issuer identifier, accepted bare and behind "https://".
inline constexpr std::string_view kIdTokenIssuer = "accounts.google.com";

// Time limit of the token-info request; it replaces the shared client's general limit.
inline constexpr std::chrono::milliseconds kTokenInfoTimeout{10'000};

// A token is still taken this long after its expiry time, for clocks that differ a little.
inline constexpr std::int64_t kExpiryLeewaySeconds = 30;

struct VerifiedIdentity {
  std::string sub;
  std::string email;  // empty when the claims carry none
  bool operator==(const VerifiedIdentity&) const = default;
};

// Checks, in this order and stopping at the first failure: issuer, audience (one of `audiences`; an empty
// list accepts nothing), expiry, verified e-mail, and that the subject is the PC account's.
// `now_seconds` is UTC seconds since 1970.
std::expected<VerifiedIdentity, std::string> validate_id_token_claims(
    const IdTokenClaims& claims, std::string_view pc_subject, const std::vector<std::string>& audiences,
    std::int64_t now_seconds);

// What the token-info request needs from the program.
struct IdTokenCheckContext {
  SharedHttpClient* http = nullptr;
  IdentityProviderEndpoints endpoints;
  std::vector<std::string> audiences;  // accepted_audiences(), taken when the check starts
  std::int64_t now_seconds = 0;        // taken after the reply arrives when left 0
};

// Sends the token to the token-info endpoint and validates the claims it answers with. Blocking (runs on
// a blocking worker). No error text carries the token.
std::expected<VerifiedIdentity, std::string> verify_phone_id_token(std::string_view id_token,
                                                                   std::string_view pc_subject,
                                                                   const IdTokenCheckContext& context);

}  // namespace hv::google_auth
