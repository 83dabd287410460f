#include "json/number.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace hv::json {

namespace {

// The decimal exponent of the literal's first significant digit, saturated; only its sign matters here:
// positive means the value is too large for the type, otherwise too small.
long long leading_exponent(std::string_view s) {
  std::size_t i = s.empty() || s[0] != '-' ? 0 : 1;
  long long first = 0;  // position of the first non-zero digit relative to the decimal point
  bool found = false;
  long long int_digits = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    if (!found && s[i] != '0') {
      found = true;
      first = 0;
      int_digits = 0;
    }
    if (found) ++int_digits;
  }
  if (found) first = int_digits;  // digits before the point, counting the first significant one
  if (i < s.size() && s[i] == '.') {
    ++i;
    long long frac = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      ++frac;
      if (!found && s[i] != '0') {
        found = true;
        first = -(frac - 1);
      }
    }
  }
  long long exp = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      if (exp < 1'000'000'000) exp = exp * 10 + (s[i] - '0');
    }
    if (neg) exp = -exp;
  }
  return first + exp;
}

template <class F>
F to_float(std::string_view s) {
  F v{};
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec == std::errc()) return v;
  // Out of range: from_chars gives no value, so produce the limit the nearest-value rule leads to.
  const bool negative = !s.empty() && s[0] == '-';
  F mag = leading_exponent(s) > 0 ? std::numeric_limits<F>::infinity() : F(0);
  return negative ? -mag : mag;
}

}  // namespace

float number_to_f32(std::string_view literal) {
  return to_float<float>(literal);
}
double number_to_f64(std::string_view literal) {
  return to_float<double>(literal);
}

std::optional<std::int64_t> number_to_i64(std::string_view s) {
  std::int64_t v;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<std::uint64_t> number_to_u64(std::string_view s) {
  if (!s.empty() && s[0] == '-') {
    auto v = number_to_i64(s);
    if (v && *v == 0) return 0;  // "-0"
    return std::nullopt;
  }
  std::uint64_t v;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace hv::json
