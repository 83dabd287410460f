/*
 * Checks the rules that turn parsed ID-token claims into a verified identity, then the network
 * path that sends a phone's token to a token-info endpoint and validates the reply. The table
 * cases go through check(), which parses the JSON with read_id_token_claims and validates it
 * against the subject "pc-sub", the two audiences and the fixed clock kNow. The network cases run
 * a fake HTTP server whose handler returns a canned reply built by http_reply, then read back the
 * requests it received.
 */
#include "google_auth/id_token_check.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_http_server.h"

namespace hv::google_auth {
namespace {

// The fixed clock for every validation: an exp equal to it is accepted, an exp 20 s below it is
// still accepted, and one 31 s below it is refused as expired.
constexpr std::int64_t kNow = 1'700'000'000;
const std::vector<std::string> kAudiences = {"desktop.apps", "phone.apps"};

// Claims that pass every check; each case spoils one thing.
std::string claims_json(std::string_view extra_or_replacement = "") {
  // A non-empty argument replaces the whole default document; it is not merged into it.
  if (!extra_or_replacement.empty()) return std::string(extra_or_replacement);
  return R"({"sub":"pc-sub","email":"a@b.c","aud":"phone.apps","iss":"accounts.google.com","exp":1700000000,"email_verified":true})";
}

// A parse failure is reported by EXPECT_TRUE and returned as the error, so malformed JSON fails
// loudly instead of looking like a refusal. Every row here parses, even those with a float or
// out-of-range exp, so the integer rules for exp belong to validation, not to the reader.
std::expected<VerifiedIdentity, std::string> check(std::string_view json) {
  auto claims = read_id_token_claims(json);
  EXPECT_TRUE(claims.has_value()) << json;
  if (!claims) return std::unexpected(claims.error());
  return validate_id_token_claims(*claims, "pc-sub", kAudiences, kNow);
}

TEST(ValidateIdTokenClaims, TableOfClaims) {
  struct Case {
    const char* json;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {R"({"sub":"pc-sub","aud":"phone.apps","iss":"accounts.google.com","exp":1700000000,"email_verified":true})",
       nullptr},
      {R"({"sub":"pc-sub","aud":"desktop.apps","iss":"https://accounts.google.com","exp":"1700000000","email_verified":"TRUE"})",
       nullptr},
      // expired 20 s ago: still inside the leeway; 31 s ago: refused
      {R"({"sub":"pc-sub","aud":"phone.apps","iss":"accounts.google.com","exp":1699999980,"email_verified":true})",
       nullptr},
      {R"({"sub":"pc-sub","aud":"phone.apps","iss":"accounts.google.com","exp":1699999969,"email_verified":true})",
       "Google ID Token đã hết hạn"},
      {R"({"sub":"pc-sub","aud":"phone.apps","iss":"http://accounts.google.com","exp":1700000000,"email_verified":true})",
       "Issuer Google ID Token không hợp lệ: http://accounts.google.com"},
      {R"({"sub":"pc-sub","aud":"phone.apps","exp":1700000000,"email_verified":true})",
       "Issuer Google ID Token không hợp lệ: "},
      {R"({"sub":"pc-sub","aud":"other","iss":"accounts.google.com","exp":1700000000,"email_verified":true})",
       "Client ID (aud) của thiết bị không khớp Halvorantis"},
      {R"({"sub":"pc-sub","iss":"accounts.google.com","exp":1700000000,"email_verified":true})",
       "Client ID (aud) của thiết bị không khớp Halvorantis"},
      {R"({"sub":"pc-sub","aud":"phone.apps","iss":"accounts.google.com","email_verified":true})",
       "ID Token thiếu hạn sử dụng"},
      {R"({"sub":"pc-sub","aud":"phone.apps","iss":"accounts.google.com","exp":1700000000.0,"email_verified":true})",
       "ID Token thiếu hạn sử dụng"},
      {R"({"sub":"pc-sub","aud":"phone.apps","iss":"accounts.google.com","exp":1e9,"email_verified":true})",
       "ID Token thiếu hạn sử dụng"},
      {R"({"sub":"pc-sub","aud":"phone.apps","iss":"accounts.google.com","exp":"17e8","email_verified":true})",
       "ID Token thiếu hạn sử dụng"},
      {R"({"sub":"pc-sub","aud":"phone.apps","iss":"accounts.google.com","exp":"99999999999999999999","email_verified":true})",
       "ID Token thiếu hạn sử dụng"},
      {R"({"sub":"pc-sub","aud":"phone.apps","iss":"accounts.google.com","exp":"-9223372036854775808","email_verified":true})",
       "Google ID Token đã hết hạn"},
      {R"({"sub":"pc-sub","aud":"phone.apps","iss":"accounts.google.com","exp":1700000000,"email_verified":"yes"})",
       "Email Google chưa được xác minh"},
      {R"({"sub":"pc-sub","aud":"phone.apps","iss":"accounts.google.com","exp":1700000000,"email_verified":false})",
       "Email Google chưa được xác minh"},
      {R"({"sub":"pc-sub","aud":"phone.apps","iss":"accounts.google.com","exp":1700000000})",
       "Email Google chưa được xác minh"},
      {R"({"sub":"someone-else","aud":"phone.apps","iss":"accounts.google.com","exp":1700000000,"email_verified":true})",
       "Tài khoản Google trên điện thoại không trùng khớp PC này"},
  };
  for (const auto& c : cases) {
    const auto result = check(c.json);
    if (c.error == nullptr) {
      // gtest evaluates the streamed message only when the expectation fails, so result.error() is
      // reached only when there is an error to show.
      EXPECT_TRUE(result.has_value()) << c.json << " -> " << result.error();
    } else {
      // ASSERT_FALSE returns from the whole test, so the first row wrongly accepted hides every
      // row after it.
      ASSERT_FALSE(result.has_value()) << c.json;
      EXPECT_EQ(result.error(), c.error) << c.json;
    }
  }
}

// An aud of "" never matches, whether no audience is configured or the configured list holds only
// an empty string.
TEST(ValidateIdTokenClaims, NoConfiguredAudienceRefusesEveryToken) {
  auto claims = read_id_token_claims(
      R"({"sub":"pc-sub","aud":"","iss":"accounts.google.com","exp":1700000000,"email_verified":true})");
  ASSERT_TRUE(claims);
  for (const std::vector<std::string>& audiences :
       {std::vector<std::string>{}, std::vector<std::string>{""}}) {
    const auto result = validate_id_token_claims(*claims, "pc-sub", audiences, kNow);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Client ID (aud) của thiết bị không khớp Halvorantis");
  }
}

TEST(ValidateIdTokenClaims, AnswersSubjectAndEmail) {
  const auto result = check(claims_json());
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (VerifiedIdentity{"pc-sub", "a@b.c"}));
}

// Builds a raw HTTP/1.1 reply: Content-Length is body.size(), a byte count, and Connection: close
// ends each exchange.
std::string http_reply(std::string_view status, std::string_view body) {
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      status, body.size(), body);
}

struct Provider {
  // server is declared first, so it is already constructed when base_url() is read here. context
  // keeps a pointer to http, so a copy of context is usable only while this Provider lives.
  explicit Provider(testing::FakeHttpServer::Handler handler) : server(std::move(handler)) {
    context.http = &http;
    context.endpoints.token_info_base = server.base_url();
    context.audiences = kAudiences;
    context.now_seconds = kNow;
  }
  testing::FakeHttpServer server;
  SharedHttpClient http;
  IdTokenCheckContext context;
};

TEST(VerifyPhoneIdToken, SendsTheTrimmedTokenEncodedAndValidatesTheReply) {
  Provider provider([](const testing::ReceivedRequest&) { return http_reply("200 OK", claims_json()); });
  // Leading and trailing spaces are dropped before sending, and '+', '/' and '=' are
  // percent-encoded in the id_token query value, as the request head below shows.
  const auto result = verify_phone_id_token("  a+b/c=  ", "pc-sub", provider.context);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->email, "a@b.c");
  const auto requests = provider.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].head.starts_with("GET /tokeninfo?id_token=a%2Bb%2Fc%3D HTTP/1.1"))
      << requests[0].head;
}

TEST(VerifyPhoneIdToken, RefusalsNeverCarryTheToken) {
  Provider provider([](const testing::ReceivedRequest&) { return http_reply("400 Bad Request", "{}"); });
  auto result = verify_phone_id_token("secret-token", "pc-sub", provider.context);
  ASSERT_FALSE(result);
  // A refusing status becomes an error that names only the HTTP code.
  EXPECT_EQ(result.error(), "Google từ chối xác thực ID Token (HTTP 400)");

  // A 200 reply whose body lacks sub fails in the claim reader, and that reader's message, which
  // names the field, is passed on.
  Provider bad_body([](const testing::ReceivedRequest&) { return http_reply("200 OK", R"({"email":"x"})"); });
  result = verify_phone_id_token("secret-token", "pc-sub", bad_body.context);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("sub"), std::string::npos) << result.error();

  // Nothing listens on the port any more: the client's own error text, without the query.
  IdTokenCheckContext gone = provider.context;
  // Port 1 on loopback gives a connection failure; whatever the HTTP client reports must not
  // contain the token.
  gone.endpoints.token_info_base = "http://127.0.0.1:1";
  result = verify_phone_id_token("secret-token", "pc-sub", gone);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().find("secret-token"), std::string::npos) << result.error();
}

TEST(VerifyPhoneIdToken, BlankTokenSendsNothing) {
  Provider provider([](const testing::ReceivedRequest&) { return http_reply("200 OK", claims_json()); });
  // Whitespace-only input, tabs included, counts as missing and is refused before any request is
  // made.
  const auto result = verify_phone_id_token(" \t ", "pc-sub", provider.context);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Thiếu Google ID Token");
  EXPECT_TRUE(provider.server.requests().empty());
}

}  // namespace
}  // namespace hv::google_auth
