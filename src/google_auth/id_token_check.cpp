/*
 * Checks an ID token from a phone against the identity provider and against this PC's account.
 * verify_phone_id_token sends the trimmed token to the token-info endpoint, reads the claims from
 * a 2xx reply, and passes them with the current time to validate_id_token_claims. That function
 * checks issuer, audience, expiry, verified email and subject in that order and returns the first
 * failure's message. Every error text that could quote the token is passed through without_token
 * first.
 */
#include "google_auth/id_token_check.h"

#include <openssl/crypto.h>

#include <fmt/format.h>
#include <charconv>
#include <limits>

#include "base/clock.h"
#include "base/unicode.h"
#include "google_auth/percent_coding.h"

namespace hv::google_auth {
namespace {

// Equal lengths, then every byte compared without stopping at the first difference.
bool same_bytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // CRYPTO_memcmp takes time independent of where the bytes differ; two empty strings match
  // without calling it.
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool issuer_accepted(std::string_view iss) {
  constexpr std::string_view kHttps = "https://";
  if (iss == kIdTokenIssuer) return true;
  return iss.size() == kHttps.size() + kIdTokenIssuer.size() && iss.starts_with(kHttps) &&
         iss.substr(kHttps.size()) == kIdTokenIssuer;
}

bool audience_accepted(std::string_view aud, const std::vector<std::string>& audiences) {
  bool found = false;
  // The loop does not stop at a match, so the time taken does not show which entry matched.
  for (const auto& accepted : audiences) {
    // A blank identifier would let a token without "aud" through.
    if (accepted.empty()) continue;
    found |= same_bytes(aud, accepted);
  }
  return found;
}

// An optional sign and at least one decimal digit, fitting a signed 64-bit value.
std::optional<std::int64_t> parse_integer_text(std::string_view text) {
  // from_chars takes a leading '-' but not '+', so '+' is stripped first and the digit check
  // rejects anything else. For example, "+42" gives 42 and "-7" gives -7, while "4e2" and "" give
  // nothing, and a value beyond 64 bits fails in from_chars.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const bool negative = !text.empty() && text.front() == '-';
  const std::string_view digits = negative ? text.substr(1) : text;
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> expiry_of(const std::optional<json::Value>& exp) {
  if (!exp) return std::nullopt;
  switch (exp->kind()) {
    case json::Kind::Number:
      // A JSON number counts only if it is an integer, so 12.5 is rejected; a string of digits is
      // accepted too.
      if (!exp->as_number().integer) return std::nullopt;
      return parse_integer_text(exp->as_number().text);
    case json::Kind::String:
      return parse_integer_text(exp->as_string());
    default:
      return std::nullopt;
  }
}

bool email_verified(const std::optional<json::Value>& value) {
  if (!value) return false;
  if (value->kind() == json::Kind::Bool) return value->as_bool();
  if (value->kind() != json::Kind::String) return false;
  const std::string_view text = value->as_string();
  // The string form matches "true" in any letter case, e.g. "TRUE" or "True".
  constexpr std::string_view kTrue = "true";
  if (text.size() != kTrue.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = (text[i] >= 'A' && text[i] <= 'Z') ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != kTrue[i]) return false;
  }
  return true;
}

// The HTTP client already cuts URL queries off its texts; this also covers any other place the token
// could have been quoted.
std::string without_token(std::string text, std::string_view token) {
  text = redact_url_queries(text);
  if (token.empty()) return text;
  // The empty-token guard above matters here, because find of an empty string matches at every
  // offset and the loop would never end.
  for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at)) {
    text.replace(at, token.size(), "…");
  }
  return text;
}

}  // namespace

std::expected<VerifiedIdentity, std::string> validate_id_token_claims(
    const IdTokenClaims& claims, std::string_view pc_subject, const std::vector<std::string>& audiences,
    std::int64_t now_seconds) {
  const std::string_view iss = claims.iss ? std::string_view(*claims.iss) : std::string_view();
  if (!issuer_accepted(iss))
    return std::unexpected(fmt::format("Issuer Google ID Token không hợp lệ: {}", iss));

  const std::string_view aud = claims.aud ? std::string_view(*claims.aud) : std::string_view();
  if (!audience_accepted(aud, audiences)) {
    return std::unexpected(std::string("Client ID (aud) của thiết bị không khớp Halvorantis"));
  }

  const auto exp = expiry_of(claims.exp);
  if (!exp) return std::unexpected(std::string("ID Token thiếu hạn sử dụng"));
  // The first condition keeps now_seconds minus the leeway from overflowing. A token stays valid
  // until leeway seconds past exp: with exp equal to now minus the leeway it passes, and with exp
  // one less it fails.
  const bool expired = now_seconds >= std::numeric_limits<std::int64_t>::min() + kExpiryLeewaySeconds &&
                       *exp < now_seconds - kExpiryLeewaySeconds;
  if (expired) {
    return std::unexpected(std::string("Google ID Token đã hết hạn"));
  }

  if (!email_verified(claims.email_verified)) {
    return std::unexpected(std::string("Email Google chưa được xác minh"));
  }
  // The token's subject must equal the PC's signed-in subject byte for byte.
  if (!same_bytes(claims.sub, pc_subject)) {
    return std::unexpected(std::string("Tài khoản Google trên điện thoại không trùng khớp PC này"));
  }
  // A missing email becomes an empty string.
  return VerifiedIdentity{claims.sub, claims.email.value_or(std::string())};
}

std::expected<VerifiedIdentity, std::string> verify_phone_id_token(std::string_view id_token,
                                                                   std::string_view pc_subject,
                                                                   const IdTokenCheckContext& context) {
  const std::string_view token = base::trim_white_space(id_token);
  if (token.empty()) return std::unexpected(std::string("Thiếu Google ID Token"));
  if (context.http == nullptr) return std::unexpected(std::string("HTTP client unavailable"));

  auto client = context.http->get();
  if (!client) return std::unexpected(without_token(client.error(), token));

  HttpRequest request;
  // The token is percent-encoded into the query, which is why errors are passed through
  // redact_url_queries and without_token.
  request.url = fmt::format("{}?id_token={}", context.endpoints.token_info_url(), percent_encode(token));
  request.timeout = kTokenInfoTimeout;
  auto response = (*client)->send(request);
  if (!response) return std::unexpected(without_token(response.error(), token));
  // Only the status is reported for a non-2xx reply; the body is not echoed.
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(fmt::format("Google từ chối xác thực ID Token (HTTP {})", response->status));
  }
  auto claims = read_id_token_claims(response->body);
  if (!claims) return std::unexpected(without_token(claims.error(), token));

  // A context time of zero means the clock is used, converted from milliseconds to seconds.
  const std::int64_t now = context.now_seconds != 0 ? context.now_seconds : base::now_millis() / 1000;
  return validate_id_token_claims(*claims, pc_subject, context.audiences, now);
}

}  // namespace hv::google_auth
