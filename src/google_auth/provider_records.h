// The two records read from the identity provider's replies. Both skip keys they do not define, read an
// absent or null optional key as absent, and refuse a repeated key, a missing "sub" or a value of the
// wrong kind with the JSON reader's error text.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/source.h"
#include "json/value.h"

namespace hv::google_auth {

// The token endpoint's reply. Only id_token is used; the other two are read and dropped, never stored.
struct TokenExchangeResponse {
  std::optional<std::string> id_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> access_token;
};

// The claims of an ID token (its JWT payload, or the token-info endpoint's reply).
struct IdTokenClaims {
  std::string sub;
  std::optional<std::string> email;
  std::optional<std::string> name;
  std::optional<std::string> picture;
  std::optional<std::string> aud;
  std::optional<std::string> iss;
  // Providers send these in more than one form (an integer or a decimal text; true or "true"), so they
  // are kept as read and interpreted where they are checked.
  std::optional<json::Value> exp;
  std::optional<json::Value> email_verified;
};

bool read_into(json::Source& source, TokenExchangeResponse& out);
bool read_into(json::Source& source, IdTokenClaims& out);

// Reads one whole JSON text; nothing but white space may follow the value. The error is the reader's text
// with its position.
std::expected<TokenExchangeResponse, std::string> read_token_exchange_response(std::string_view text);
std::expected<IdTokenClaims, std::string> read_id_token_claims(std::string_view text);

// Reads the claims from the payload (second part) of a JWT. Strict URL-safe Base64, no padding. Nothing is
// verified here: not the signature, the issuer, the audience nor the expiry.
std::expected<IdTokenClaims, std::string> decode_jwt_payload(std::string_view token);

}  // namespace hv::google_auth
