/*
 * Tests the hashing, random and clock helpers: SHA-256 digests of whole and split input, six-digit
 * pairing PINs, 64-digit hex tokens, version-4 UUIDs and millisecond wall-clock time. Functions
 * that take a RandomFill are fed scripted or constant bytes so their output can be checked
 * exactly. The overloads without one are checked only for shape and for giving different values
 * across calls.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <set>
#include <vector>

#include "base/clock.h"
#include "base/random.h"
#include "base/sha256.h"
#include "base/uuid.h"

namespace hv::base {
namespace {

// A random source that hands out the given 32-bit values, counting how many were drawn.
struct ScriptedSource {
  // Values handed out in order, one per four-byte request.
  std::vector<std::uint32_t> values;
  // Index of the next value to hand out, which is also the number drawn so far.
  std::size_t drawn = 0;

  // The lambda captures this, so the source must outlive every call of the returned fill.
  RandomFill fill() {
    return [this](std::span<std::uint8_t> out) {
      // Each request must be for exactly four bytes, and a request past the end of the script
      // fails the test.
      ASSERT_EQ(out.size(), 4u);
      ASSERT_LT(drawn, values.size());
      // The value is copied in host byte order.
      std::memcpy(out.data(), &values[drawn++], 4);
    };
  }
};

TEST(Sha256Hex, KnownDigests) {
  EXPECT_EQ(sha256_hex(std::string_view{}),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::vector<std::uint8_t> bytes = {0x00, 0xff};
  EXPECT_EQ(sha256_hex(bytes), sha256_hex(std::string_view("\x00\xff", 2)));
}

TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
  std::string text;
  // Casting i*7 to char wraps it, giving 300 varied bytes that span several 64-byte blocks.
  for (int i = 0; i < 300; ++i) text += static_cast<char>(i * 7);
  const std::string whole = sha256_hex(text);
  // Split points sit on and around the 64-byte block edge and at both ends, so an empty first or
  // second piece is covered too.
  for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65},
                          std::size_t{299}, text.size()}) {
    Sha256 hasher;
    hasher.update(std::string_view(text).substr(0, cut));
    hasher.update(std::span(reinterpret_cast<const std::uint8_t*>(text.data()) + cut, text.size() - cut));
    EXPECT_EQ(hasher.finish_hex(), whole) << cut;
  }
  Sha256 nothing;
  // A hasher that never saw an update must finish with the digest of empty input.
  EXPECT_EQ(nothing.finish(), sha256_digest(std::string_view{}));
}

TEST(PairingPin, MultiplyAndRejectSampling) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> draws;
    std::string pin;
  };
  // The expected PINs match the high 32 bits of draw × 1,000,000, printed as six digits. For
  // example, 2^28 × 10^6 / 2^32 = 62,500, and 4295 × 10^6 = 4,295,000,000 is just over 2^32, so it
  // gives 1.
  const Case cases[] = {
      {"zero", {0}, "000000"},
      {"smallest value of 1", {4295}, "000001"},
      {"leading zero kept", {400'000'000}, "093132"},
      {"2^28 maps to 62500", {0x1000'0000}, "062500"},
      // Low halves above 4,095,999,999 are thrown away: 4294 (low 4,294,000,000), 4096 (the smallest
      // rejected value) and 2^32-1 (which would give 999999).
      {"rejected draws are skipped", {4294, 4096, 0xffff'ffff, 4296}, "000001"},
  };
  for (const auto& c : cases) {
    ScriptedSource source{c.draws};
    EXPECT_EQ(generate_pairing_pin(source.fill()), c.pin) << c.name;
    // Drawing exactly as many values as scripted shows that rejected draws are retried and no
    // extra draw is made.
    EXPECT_EQ(source.drawn, c.draws.size()) << c.name;
  }
}

TEST(PairingPin, SystemGeneratorGivesSixDigits) {
  for (int i = 0; i < 200; ++i) {
    std::string pin = generate_pairing_pin();
    ASSERT_EQ(pin.size(), 6u);
    ASSERT_EQ(pin.find_first_not_of("0123456789"), std::string::npos) << pin;
  }
}

TEST(RandomHexToken, SixtyFourLowerHexDigitsFromThirtyTwoBytes) {
  std::vector<std::uint8_t> given;
  std::string token = random_hex_token([&](std::span<std::uint8_t> out) {
    // Byte i is i*8+1, so the bytes 0x01, 0x09, 0x11 and so on each become two lower-case hex
    // digits.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 8 + 1);
    given.assign(out.begin(), out.end());
  });
  ASSERT_EQ(given.size(), 32u);
  EXPECT_EQ(token, "0109111921293139414951596169717981899199a1a9b1b9c1c9d1d9e1e9f1f9");

  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string t = random_hex_token();
    ASSERT_EQ(t.size(), 64u);
    ASSERT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
    seen.insert(t);
  }
  // A hundred distinct tokens show that the system source gives fresh bytes on every call.
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Uuid, VersionFourTextWithVariantBits) {
  // All-ones input shows the version nibble forced to 4 and the top variant bits set to 10, which
  // turns f into b; all zeros turn the same digit into 8.
  EXPECT_EQ(new_uuid_v4([](std::span<std::uint8_t> out) { std::memset(out.data(), 0xff, out.size()); }),
            "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(new_uuid_v4([](std::span<std::uint8_t> out) { std::memset(out.data(), 0, out.size()); }),
            "00000000-0000-4000-8000-000000000000");
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::string a = new_uuid_v4(), b = new_uuid_v4();
  EXPECT_TRUE(std::regex_match(a, shape)) << a;
  EXPECT_NE(a, b);
}

TEST(Clock, NowMillisIsUnixMilliseconds) {
  using namespace std::chrono;
  auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  // Bracketing now_millis between two system_clock readings requires it to use the same Unix epoch
  // and unit.
  auto now = now_millis();
  auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

}  // namespace
}  // namespace hv::base
