#include "base/utf8.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace hv::base {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The sequence at the start of `bytes` (not empty).
Utf8Sequence next_sequence(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  return utf8_sequence_at(p, p + bytes.size());
}

bool is_valid_utf8_by_rule(std::string_view bytes) {
  while (!bytes.empty()) {
    const Utf8Sequence s = next_sequence(bytes);
    if (!s.well_formed) return false;
    bytes.remove_prefix(s.length);
  }
  return true;
}

}  // namespace

#if defined(__x86_64__) || defined(__i386__)

namespace {

// What can be wrong with a pair of bytes: the bits that the first byte's high half, its low half and the
// second byte's high half each allow. A pair is wrong when all three allow one bit.
constexpr std::uint8_t kTooShort = 1 << 0;          // a lead byte followed by ASCII or another lead
constexpr std::uint8_t kTooLong = 1 << 1;           // ASCII followed by a continuation byte
constexpr std::uint8_t kOverlong3 = 1 << 2;         // E0 80-9F
constexpr std::uint8_t kTooLarge = 1 << 3;          // F4 90-BF, F5-FF 80-BF
constexpr std::uint8_t kSurrogate = 1 << 4;         // ED A0-BF
constexpr std::uint8_t kOverlong2 = 1 << 5;         // C0-C1 80-BF
constexpr std::uint8_t kLargeOrOverlong4 = 1 << 6;  // F5-FF 80-8F, F0 80-8F
constexpr std::uint8_t kTwoContinuations = 1 << 7;  // a continuation byte after another
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoContinuations;

// The three tables, indexed by a half byte.
constexpr std::uint8_t kFirstHigh[16] = {
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTwoContinuations,
    kTwoContinuations,
    kTwoContinuations,
    kTwoContinuations,
    kTooShort | kOverlong2,
    kTooShort,
    kTooShort | kOverlong3 | kSurrogate,
    kTooShort | kTooLarge | kLargeOrOverlong4,
};
constexpr std::uint8_t kFirstLow[16] = {
    kCarry | kOverlong3 | kOverlong2 | kLargeOrOverlong4,
    kCarry | kOverlong2,
    kCarry,
    kCarry,
    kCarry | kTooLarge,
    kCarry | kTooLarge | kLargeOrOverlong4,
    kCarry | kTooLarge | kLargeOrOverlong4,
    kCarry | kTooLarge | kLargeOrOverlong4,
    kCarry | kTooLarge | kLargeOrOverlong4,
    kCarry | kTooLarge | kLargeOrOverlong4,
    kCarry | kTooLarge | kLargeOrOverlong4,
    kCarry | kTooLarge | kLargeOrOverlong4,
    kCarry | kTooLarge | kLargeOrOverlong4,
    kCarry | kTooLarge | kLargeOrOverlong4 | kSurrogate,
    kCarry | kTooLarge | kLargeOrOverlong4,
    kCarry | kTooLarge | kLargeOrOverlong4,
};
constexpr std::uint8_t kSecondHigh[16] = {
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooLong | kOverlong2 | kTwoContinuations | kOverlong3 | kLargeOrOverlong4,
    kTooLong | kOverlong2 | kTwoContinuations | kOverlong3 | kTooLarge,
    kTooLong | kOverlong2 | kTwoContinuations | kSurrogate | kTooLarge,
    kTooLong | kOverlong2 | kTwoContinuations | kSurrogate | kTooLarge,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
};

#define HV_UTF8_AVX2 __attribute__((target("avx2")))

// One of the tables in both lanes.
HV_UTF8_AVX2 inline __m256i table(const std::uint8_t (&t)[16]) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
}

// Nonzero bytes where the block `v`, which follows `before`, breaks the rule of utf8_sequence_at. Each byte
// is judged with the one before it through the three tables; the third and fourth bytes of a sequence, where
// a continuation must follow a continuation, are found from the lead two and three places back.
HV_UTF8_AVX2 inline __m256i block_faults(__m256i v, __m256i before) {
  const __m256i low_half = _mm256_set1_epi8(0x0F);
  // The last lane of `before` and the first of v, so that alignr can reach across the middle of v.
  const __m256i seam = _mm256_permute2x128_si256(before, v, 0x21);
  const __m256i back1 = _mm256_alignr_epi8(v, seam, 15);
  const __m256i back2 = _mm256_alignr_epi8(v, seam, 14);
  const __m256i back3 = _mm256_alignr_epi8(v, seam, 13);
  const __m256i pair_faults = _mm256_and_si256(
      _mm256_and_si256(
          _mm256_shuffle_epi8(table(kFirstHigh), _mm256_and_si256(_mm256_srli_epi16(back1, 4), low_half)),
          _mm256_shuffle_epi8(table(kFirstLow), _mm256_and_si256(back1, low_half))),
      _mm256_shuffle_epi8(table(kSecondHigh), _mm256_and_si256(_mm256_srli_epi16(v, 4), low_half)));
  // Top bit set where a lead of three bytes or more is two places back, or one of four three places back.
  const __m256i third_or_fourth =
      _mm256_or_si256(_mm256_subs_epu8(back2, _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80))),
                      _mm256_subs_epu8(back3, _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80))));
  const __m256i due = _mm256_and_si256(third_or_fourth, _mm256_set1_epi8(static_cast<char>(0x80)));
  return _mm256_xor_si256(due, pair_faults);
}

// Thirty-two bytes at a time with no branch on where a sequence begins. The tail is judged in a block padded
// with zeros, and one more zero block catches a sequence the end cuts short.
HV_UTF8_AVX2 bool is_valid_utf8_avx2(std::string_view bytes) {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  __m256i before = _mm256_setzero_si256();
  __m256i faults = _mm256_setzero_si256();
  while (end - p >= 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    faults = _mm256_or_si256(faults, block_faults(v, before));
    before = v;
    p += 32;
  }
  alignas(32) char tail[32] = {};
  std::memcpy(tail, p, static_cast<std::size_t>(end - p));
  const __m256i last = _mm256_load_si256(reinterpret_cast<const __m256i*>(tail));
  faults = _mm256_or_si256(faults, block_faults(last, before));
  faults = _mm256_or_si256(faults, block_faults(_mm256_setzero_si256(), last));
  return _mm256_testz_si256(faults, faults) != 0;
}

// Asked once; the processor's features may be read before their own constructor has run.
const bool kHasAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

}  // namespace

#endif

bool is_valid_utf8(std::string_view bytes) {
  if (bytes.empty()) return true;
#if defined(__x86_64__) || defined(__i386__)
  if (kHasAvx2) return is_valid_utf8_avx2(bytes);
#endif
  return is_valid_utf8_by_rule(bytes);
}

std::size_t well_formed_prefix_length(std::string_view bytes) {
  if (bytes.empty()) return 0;
  const Utf8Sequence s = next_sequence(bytes);
  return s.well_formed ? s.length : 0;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Utf8Sequence s = next_sequence(bytes);
    if (s.well_formed) {
      out.append(bytes.substr(0, s.length));
    } else {
      out += kReplacement;
    }
    bytes.remove_prefix(s.length);
  }
  return out;
}

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = utf8_char_at(text, i);
    out += c.code_point;
    i += c.length;
  }
  return out;
}

}  // namespace hv::base
