#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.h"

namespace hv::base {
namespace {

std::span<const unsigned char> bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

TEST(Base64, KnownEncodingsWithPadding) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      // the two characters that differ from the URL-safe alphabet
      {std::string_view("\xfb\xff\xbf", 3), "+/+/"},
      {std::string_view("\0\0\0", 3), "AAAA"},
  };
  for (const auto& c : cases) {
    std::string out = "prefix:";
    base64_append(bytes_of(c.in), out);
    EXPECT_EQ(out, "prefix:" + std::string(c.out)) << c.in;
    EXPECT_EQ(base64_encoded_size(c.in.size()), c.out.size());
  }
}

TEST(Base64, EncodingIntoKeptStorageDoesNotReallocate) {
  std::string big(300'000, '\x5a');
  std::string out;
  base64_append(bytes_of(big), out);
  ASSERT_EQ(out.size(), 400'000u);
  EXPECT_EQ(out.substr(0, 4), "Wlpa");
  const char* storage = out.data();
  out.clear();
  base64_append(bytes_of(std::string_view(big).substr(0, 299'999)), out);
  EXPECT_EQ(out.data(), storage);
  EXPECT_EQ(out.size(), 400'000u);
  EXPECT_EQ(out.substr(out.size() - 4), "Wlo=");
}

// The encoder takes two groups at a time with one wide read, then single groups, then the tail: every length
// across those steps comes back through the decoders, and the encoder reads and writes only what it may (the
// input is a heap block of exactly its size; the output ends with its scratch character).
TEST(Base64, EveryLengthRoundTripsInBothForms) {
  std::uint32_t seed = 12345;
  for (std::size_t n = 0; n <= 40; ++n) {
    SCOPED_TRACE(n);
    std::vector<unsigned char> bytes(n);
    for (auto& b : bytes) {
      seed = seed * 1664525u + 1013904223u;
      b = static_cast<unsigned char>(seed >> 24);
    }
    for (const Base64Form form : {kBase64Standard, kBase64Url}) {
      const std::size_t size = base64_encoded_size(n, form);
      std::string out(size + 2, '#');
      ASSERT_EQ(base64_encode_to(bytes, out.data(), form), size);
      EXPECT_EQ(out.substr(size), std::string_view("\0#", 2));
      out.resize(size);
      if (form.padded) {
        const auto decoded = decode_base64(out);
        ASSERT_TRUE(decoded) << out;
        EXPECT_EQ(*decoded, bytes) << out;
      } else {
        const auto decoded = decode_base64url(out);
        ASSERT_TRUE(decoded) << out;
        EXPECT_EQ(*decoded, std::string(bytes.begin(), bytes.end())) << out;
      }
    }
  }
}

TEST(DecodeBase64, PaddingIsRequiredAndNothingButTheAlphabetPasses) {
  struct Case {
    const char* text;
    const char* decoded;  // null: refused
  };
  const Case cases[] = {
      {"aGVsbG8=", "hello"},
      {"aGVsbG8", nullptr},
      {"aGVs bG8=", nullptr},
      {"aGVsbG8=\n", nullptr},
      {"aGVsbA==", "hell"},
      {"aG=sbA==", nullptr},
      {"", ""},
      {"====", nullptr},
      {"%%%%", nullptr},
      {"aGVsbG8h", "hello!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto bytes = decode_base64(c.text);
    if (c.decoded == nullptr) {
      EXPECT_FALSE(bytes);
    } else {
      ASSERT_TRUE(bytes);
      EXPECT_EQ(std::string(bytes->begin(), bytes->end()), c.decoded);
      EXPECT_EQ(encode_base64(*bytes), c.text);
    }
  }
}

// The URL-safe, unpadded form: every text a byte string encodes to decodes back, and nothing else does.
TEST(Base64Url, KnownFormsRoundTripAndStrictRefusals) {
  struct Case {
    std::string_view bytes;  // what the text decodes to
    std::string_view text;
    const char* error;  // null: accepted, and the encoding of `bytes`
  };
  const Case cases[] = {
      {"", "", nullptr},
      {"a", "YQ", nullptr},
      {"ab", "YWI", nullptr},
      {"abc", "YWJj", nullptr},
      {std::string_view("\x00\xff\xfehello", 8), "AP_-aGVsbG8", nullptr},
      // the two characters that differ from the standard alphabet
      {"\xfb\xff", "-_8", nullptr},
      {{}, "YQ==", "padding is not allowed (offset 2)"},
      {{}, "YWI=", "padding is not allowed (offset 3)"},
      {{}, "YR", "invalid last symbol 82 at offset 1"},   // leftover bits 0001
      {{}, "YWJ", "invalid last symbol 74 at offset 2"},  // leftover bits 01
      {{}, "Y", "invalid input length"},
      {{}, "YWJjZ", "invalid input length"},
      {{}, "YW+j", "invalid symbol 43 at offset 2"},  // standard alphabet, not URL-safe
      {{}, "YW j", "invalid symbol 32 at offset 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto decoded = decode_base64url(c.text);
    if (c.error != nullptr) {
      ASSERT_FALSE(decoded.has_value());
      EXPECT_EQ(decoded.error(), c.error);
      continue;
    }
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, c.bytes);
    EXPECT_EQ(encode_base64url(c.bytes), c.text);
    EXPECT_EQ(base64_encoded_size(c.bytes.size(), kBase64Url), c.text.size());
  }
}

}  // namespace
}  // namespace hv::base
