/*
 * Describes the provider's two reply records to the shared JSON reader as field tables, and wraps
 * that reader for whole texts and for the middle segment of a JWT. The read_into overloads pass a
 * table to json::read_record. read_text turns from_text's error into plain text.
 * decode_jwt_payload cuts out the payload, decodes it from URL-safe Base64 and reads it as claims.
 */
#include "google_auth/provider_records.h"

#include <fmt/format.h>

#include "base/base64.h"
#include "json/record.h"

namespace hv::google_auth {
namespace {

// Every key in this table is optional, so an empty object reads as a reply with nothing in it.
constexpr json::Field<TokenExchangeResponse> kTokenExchangeFields[] = {
    json::optional_field<&TokenExchangeResponse::id_token>("id_token"),
    json::optional_field<&TokenExchangeResponse::refresh_token>("refresh_token"),
    json::optional_field<&TokenExchangeResponse::access_token>("access_token"),
};
constexpr json::Record<TokenExchangeResponse> kTokenExchange{"struct TokenExchangeResponse",
                                                             kTokenExchangeFields};

constexpr json::Field<IdTokenClaims> kClaimsFields[] = {
    json::field<&IdTokenClaims::sub>("sub"),
    json::optional_field<&IdTokenClaims::email>("email"),
    json::optional_field<&IdTokenClaims::name>("name"),
    json::optional_field<&IdTokenClaims::picture>("picture"),
    json::optional_field<&IdTokenClaims::aud>("aud"),
    json::optional_field<&IdTokenClaims::iss>("iss"),
    json::optional_field<&IdTokenClaims::exp>("exp"),
    json::optional_field<&IdTokenClaims::email_verified>("email_verified"),
};
constexpr json::Record<IdTokenClaims> kClaims{"struct IdTokenClaims", kClaimsFields};

template <class T>
std::expected<T, std::string> read_text(std::string_view text) {
  auto result = json::from_text<T>(text);
  // Only the error's text is kept, so callers get a plain string.
  if (!result) return std::unexpected(result.error().text());
  return std::move(*result);
}

}  // namespace

bool read_into(json::Source& source, TokenExchangeResponse& out) {
  return json::read_record(source, kTokenExchange, out);
}

bool read_into(json::Source& source, IdTokenClaims& out) {
  return json::read_record(source, kClaims, out);
}

std::expected<TokenExchangeResponse, std::string> read_token_exchange_response(std::string_view text) {
  return read_text<TokenExchangeResponse>(text);
}

std::expected<IdTokenClaims, std::string> read_id_token_claims(std::string_view text) {
  return read_text<IdTokenClaims>(text);
}

std::expected<IdTokenClaims, std::string> decode_jwt_payload(std::string_view token) {
  const size_t first_dot = token.find('.');
  if (first_dot == std::string_view::npos) return std::unexpected(std::string("JWT thiếu payload"));
  std::string_view payload = token.substr(first_dot + 1);
  // For "h.p.s" the payload is "p". A token with only one dot, "h.p", also gives "p", because find
  // answers npos and substr then keeps the rest.
  payload = payload.substr(0, payload.find('.'));
  const auto bytes = base::decode_base64url(payload);
  if (!bytes) return std::unexpected(fmt::format("Giải mã JWT payload thất bại: {}", bytes.error()));
  return read_id_token_claims(*bytes);
}

}  // namespace hv::google_auth
