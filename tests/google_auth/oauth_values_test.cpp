/*
 * Pins the random values used by the browser sign-in: the PKCE verifier and challenge, the OAuth
 * state string, and the account tag shared with the phone app. Each generator takes an optional
 * base::RandomFill. fixed_bytes feeds known bytes to get exact outputs, while the default
 * generator is checked only for shape and freshness.
 */
#include "google_auth/oauth_values.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/sha256.h"
#include "google_auth/account_tag.h"

namespace hv::google_auth {
namespace {

// True when every character is in alphabet, and therefore also for an empty string.
bool only_of(const std::string& s, std::string_view alphabet) {
  return s.find_first_not_of(alphabet) == std::string::npos;
}

constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The challenge form: the SHA-256 of the text, base64url-encoded. A 32-byte digest gives 43
// characters with no padding.
std::string encoded_sha256(std::string_view text) {
  const auto digest = base::sha256_digest(text);
  return base::encode_base64url({reinterpret_cast<const char*>(digest.data()), digest.size()});
}

// Hands out the given bytes, in order.
base::RandomFill fixed_bytes(std::vector<uint8_t> bytes) {
  // The fill must ask for exactly as many bytes as were given: 32 for a PKCE pair and 16 for a
  // state. ASSERT_EQ returns from the lambda before the copy when the sizes differ.
  return [bytes = std::move(bytes)](std::span<uint8_t> out) {
    ASSERT_EQ(out.size(), bytes.size());
    std::copy(bytes.begin(), bytes.end(), out.begin());
  };
}

TEST(Pkce, WorkedExampleOfTheStandard) {
  const PkcePair pair = new_pkce_pair(
      fixed_bytes({116, 24,  223, 180, 151, 153, 224, 37,  79, 250, 96, 125, 216, 173, 187, 186,
                   22,  212, 37,  77,  105, 214, 191, 240, 91, 88,  5,  88,  83,  132, 141, 121}));
  EXPECT_EQ(pair.verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(pair.challenge, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, FreshPairsFromTheSecureGenerator) {
  const PkcePair a = new_pkce_pair();
  const PkcePair b = new_pkce_pair();
  for (const auto& pair : {a, b}) {
    EXPECT_EQ(pair.verifier.size(), 43u);
    EXPECT_EQ(pair.challenge.size(), 43u);
    EXPECT_TRUE(only_of(pair.verifier, kUrlSafe));
    EXPECT_EQ(pair.challenge, encoded_sha256(pair.verifier));
  }
  EXPECT_NE(a.verifier, b.verifier);
}

// Each byte becomes two lower-case hex digits, high nibble first: 0x00 0x01 give "0001" and 0xab
// gives "ab".
TEST(OauthState, Is32LowerHexDigitsAndFresh) {
  EXPECT_EQ(new_oauth_state(fixed_bytes({0x00, 0x01, 0xab, 0xcd, 0xef, 0x10, 0x32, 0x54, 0x76, 0x98, 0xba,
                                         0xdc, 0xfe, 0xff, 0x7f, 0x80})),
            "0001abcdef1032547698badcfeff7f80");
  const std::string a = new_oauth_state();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_TRUE(only_of(a, "0123456789abcdef"));
  EXPECT_NE(a, new_oauth_state());
}

TEST(AccountTag, KnownValuesAndTrimming) {
  // Fixed values: the phone app computes the same tags, so a change here breaks PIN-less pairing.
  EXPECT_EQ(account_tag("109876543210987654321"), "36f4e08a15b42588");
  // Tab, newline and the ideographic space U+3000 around the identifier are trimmed before
  // hashing, so the tag does not change.
  EXPECT_EQ(account_tag(" \t109876543210987654321\n\u3000"), "36f4e08a15b42588");
  EXPECT_EQ(account_tag("tài khoản"), "5197c9cc2760811c");
}

}  // namespace
}  // namespace hv::google_auth
