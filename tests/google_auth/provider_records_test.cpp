/*
 * Checks the readers that turn JSON from the sign-in provider into records: ID-token claims, the
 * token-exchange reply, and the payload part of a JWT. Each reader returns either the record or a
 * message with a 1-based line and column. These messages are compared exactly, so the tables fix
 * their wording and position rules. Fields are taken from a JSON object by name, skipping unknown
 * keys, or from an array by position.
 */
#include "google_auth/provider_records.h"

#include <gtest/gtest.h>

#include <string>

namespace hv::google_auth {
namespace {

using json::Number;
using json::Value;

TEST(IdTokenClaims, ReadsEveryFieldAndSkipsUnknownKeys) {
  // Unknown keys are skipped whatever their value, including nested objects and a repeated unknown
  // key; only a known field may not repeat. Whitespace after the object is allowed.
  const auto claims = read_id_token_claims(R"({
    "iss": "https://accounts.example.test", "azp": "ignored", "aud": "client-1",
    "sub": "109876543210987654321", "email": "a@example.test", "email_verified": true,
    "at_hash": {"nested": [1, {"x": null}]}, "name": "Nguyễn Văn A", "picture": "https://p.example.test/a",
    "iat": 1699996400, "exp": 1700000000, "azp": ["repeated unknown keys are skipped too"]
  } )");
  ASSERT_TRUE(claims.has_value()) << claims.error();
  EXPECT_EQ(claims->sub, "109876543210987654321");
  EXPECT_EQ(claims->email, "a@example.test");
  EXPECT_EQ(claims->name, "Nguyễn Văn A");
  EXPECT_EQ(claims->picture, "https://p.example.test/a");
  EXPECT_EQ(claims->aud, "client-1");
  EXPECT_EQ(claims->iss, "https://accounts.example.test");
  // A JSON number keeps its source text. Its flag is true for this integer literal and false for
  // "1.7e9" below.
  EXPECT_EQ(claims->exp, Value(Number{"1700000000", true}));
  EXPECT_EQ(claims->email_verified, Value(true));
}

// exp and email_verified hold whatever JSON value was sent, leaving the type rules to the
// validator. null counts as absent for these two fields and for email.
TEST(IdTokenClaims, LooseFieldsKeepTheValueAsSentAndNullMeansAbsent) {
  struct Case {
    const char* text;
    std::optional<Value> exp;
    std::optional<Value> email_verified;
  };
  const Case cases[] = {
      {R"({"sub":"1","exp":"1700000000","email_verified":"TRUE"})", Value("1700000000"), Value("TRUE")},
      {R"({"sub":"1","exp":1.7e9,"email_verified":[true]})", Value(Number{"1.7e9", false}),
       Value(Value::Array{Value(true)})},
      {R"({"sub":"1","exp":null,"email_verified":null,"email":null})", std::nullopt, std::nullopt},
      {R"({"sub":"1"})", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto claims = read_id_token_claims(c.text);
    ASSERT_TRUE(claims.has_value()) << c.text << ": " << claims.error();
    EXPECT_EQ(claims->exp, c.exp) << c.text;
    EXPECT_EQ(claims->email_verified, c.email_verified) << c.text;
    EXPECT_EQ(claims->email, std::nullopt) << c.text;
  }
}

TEST(IdTokenClaims, ArrayFormTakesFieldsByPosition) {
  // The array form has eight positions. This test checks sub at 0, name at 2, aud at 4, exp at 6
  // and email_verified at 7. A string there stays a string, not a boolean.
  const auto claims = read_id_token_claims(R"(["s",null,"n",null,"aud","iss",5,"true"])");
  ASSERT_TRUE(claims.has_value()) << claims.error();
  EXPECT_EQ(claims->sub, "s");
  EXPECT_EQ(claims->name, "n");
  EXPECT_EQ(claims->aud, "aud");
  EXPECT_EQ(claims->exp, Value(Number{"5", true}));
  EXPECT_EQ(claims->email_verified, Value("true"));
}

// Shared by the three refusal tables: the input and the exact expected message.
struct RefusalCase {
  const char* text;
  const char* error;
};

TEST(IdTokenClaims, RefusalsCarryTheReaderTextAndPosition) {
  // Columns are 1-based and point at the last byte read. In {"sub":5} the 5 is byte 8, in
  // {"sub":null} the last l is byte 11, and a missing field is reported at the closing brace, byte
  // 26. A ninth array element is reported as trailing characters at its own column, 41, not as a
  // length error. Empty input gives column 0.
  const RefusalCase cases[] = {
      {R"({"email":"a@example.test"})", "missing field `sub` at line 1 column 26"},
      {R"({"sub":"1","sub":"1"})", "duplicate field `sub` at line 1 column 16"},
      {R"({"sub":"1","aud":["client-1"]})", "invalid type: sequence, expected a string at line 1 column 17"},
      {R"({"sub":5})", "invalid type: integer `5`, expected a string at line 1 column 8"},
      {R"({"sub":null})", "invalid type: null, expected a string at line 1 column 11"},
      {R"({"sub":"1","name":true})", "invalid type: boolean `true`, expected a string at line 1 column 22"},
      {R"({"sub":"1"} x)", "trailing characters at line 1 column 13"},
      {R"("sub")", "invalid type: string \"sub\", expected struct IdTokenClaims at line 1 column 5"},
      {R"(["s","e"])", "invalid length 2, expected struct IdTokenClaims with 8 elements at line 1 column 9"},
      {R"(["s",null,null,null,null,null,null,null,1])", "trailing characters at line 1 column 41"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"sub\":\"1\",\n \"email\":", "EOF while parsing a value at line 2 column 9"},
  };
  for (const auto& c : cases) {
    const auto claims = read_id_token_claims(c.text);
    ASSERT_FALSE(claims.has_value()) << c.text;
    EXPECT_EQ(claims.error(), c.error) << c.text;
  }
}

// Only id_token, refresh_token and access_token are kept; expires_in, scope and token_type are
// skipped.
TEST(TokenExchangeResponse, ReadsTheProviderReplyAndSkipsTheRest) {
  const auto reply = read_token_exchange_response(
      R"({"access_token":"ya29.a0","expires_in":3599,"refresh_token":"1//0g","scope":"openid email profile",)"
      R"("token_type":"Bearer","id_token":"h.p.s"})");
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->id_token, "h.p.s");
  EXPECT_EQ(reply->refresh_token, "1//0g");
  EXPECT_EQ(reply->access_token, "ya29.a0");

  // A provider error body still parses, with id_token empty, so the reader alone does not refuse
  // an error reply.
  const auto empty = read_token_exchange_response(R"({"error":"invalid_grant"})");
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_EQ(empty->id_token, std::nullopt);

  // The array form has three positions; here id_token is at 0 and access_token at 2.
  const auto array = read_token_exchange_response(R"(["h.p.s",null,"a"])");
  ASSERT_TRUE(array.has_value()) << array.error();
  EXPECT_EQ(array->id_token, "h.p.s");
  EXPECT_EQ(array->access_token, "a");
}

TEST(TokenExchangeResponse, Refusals) {
  // The trailing "{}" is reported at column 17, the first byte after the 16-byte object.
  const RefusalCase cases[] = {
      {R"({"id_token":"a","id_token":"a"})", "duplicate field `id_token` at line 1 column 26"},
      {R"({"id_token":["a"]})", "invalid type: sequence, expected a string at line 1 column 12"},
      {R"(["a"])",
       "invalid length 1, expected struct TokenExchangeResponse with 3 elements at line 1 column 5"},
      {"[]", "invalid length 0, expected struct TokenExchangeResponse with 3 elements at line 1 column 2"},
      {"42", "invalid type: integer `42`, expected struct TokenExchangeResponse at line 1 column 2"},
      {R"({"id_token":"a"}{})", "trailing characters at line 1 column 17"},
  };
  for (const auto& c : cases) {
    const auto reply = read_token_exchange_response(c.text);
    ASSERT_FALSE(reply.has_value()) << c.text;
    EXPECT_EQ(reply.error(), c.error) << c.text;
  }
}

TEST(DecodeJwtPayload, ReadsOnlyTheSecondPart) {
  // {"sub":"109876543210987654321","email":"a@example.test","email_verified":true,"exp":1700000000}
  const std::string payload =
      "eyJzdWIiOiIxMDk4NzY1NDMyMTA5ODc2NTQzMjEiLCJlbWFpbCI6ImFAZXhhbXBsZS50ZXN0IiwiZW1haWxfdmVyaWZpZWQiOnRydW"
      "UsImV4"
      "cCI6MTcwMDAwMDAwMH0";
  // Only the text between the first and second dot is read, so a missing signature, extra parts
  // and an empty header all give the same claims.
  for (const std::string& token : {"eyJhbGciOiJSUzI1NiJ9." + payload + ".c2lnbmF0dXJl", "header." + payload,
                                   "h." + payload + ".s.extra.parts", "." + payload + "."}) {
    const auto claims = decode_jwt_payload(token);
    ASSERT_TRUE(claims.has_value()) << token << ": " << claims.error();
    EXPECT_EQ(claims->sub, "109876543210987654321");
    EXPECT_EQ(claims->email, "a@example.test");
    EXPECT_EQ(claims->email_verified, Value(true));
    EXPECT_EQ(claims->exp, Value(Number{"1700000000", true}));
  }
}

TEST(DecodeJwtPayload, Refusals) {
  // Decoding errors carry the decoder's text after a prefix, with offsets counted from 0 inside
  // the payload part. eyJzdWIiOiIxIn0 is 15 characters, so an '=' or '+' after it sits at offset
  // 15 and its own last character at offset 14. With AA added the payload is 17 characters, and 17
  // mod 4 is 1, which no base64url text can be. An empty payload and JSON problems give the plain
  // claim-reader message with no prefix. An empty token and a token with no dot have no payload.
  const RefusalCase cases[] = {
      {"", "JWT thiếu payload"},
      {"eyJzdWIiOiIxIn0", "JWT thiếu payload"},
      // {"sub":"1"} with its padding written out
      {"h.eyJzdWIiOiIxIn0=.s", "Giải mã JWT payload thất bại: padding is not allowed (offset 15)"},
      // the same payload with the unused low bits of its last character set
      {"h.eyJzdWIiOiIxIn1.s", "Giải mã JWT payload thất bại: invalid last symbol 49 at offset 14"},
      {"h.eyJzdWIiOiIxIn0+.s", "Giải mã JWT payload thất bại: invalid symbol 43 at offset 15"},
      {"h.eyJzdWIiOiIxIn0AA.s", "Giải mã JWT payload thất bại: invalid input length"},
      {"h..s", "EOF while parsing a value at line 1 column 0"},
      // {"email":"a"}
      {"h.eyJlbWFpbCI6ImEifQ.s", "missing field `sub` at line 1 column 13"},
      // {"sub":"1"} x
      {"h.eyJzdWIiOiIxIn0geA.s", "trailing characters at line 1 column 13"},
      // not json
      {"h.bm90IGpzb24.s", "expected ident at line 1 column 2"},
  };
  for (const auto& c : cases) {
    const auto claims = decode_jwt_payload(c.text);
    ASSERT_FALSE(claims.has_value()) << c.text;
    EXPECT_EQ(claims.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace hv::google_auth
