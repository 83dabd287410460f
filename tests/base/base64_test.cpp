#include <gtest/gtest.h>

#include <string>
#include <string_view>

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

}  // namespace
}  // namespace hv::base
