/*
 * Reads JSON values from a Source into bool, string, SharedText, Value, float, double and every
 * fixed-width integer, and builds the error texts that read_record shares across its templates.
 * Each number reader takes the literal text from the Source and converts it with the number.h
 * functions, so the range check is done on the exact decimal rather than on a rounded double.
 */
#include "json/record.h"

#include <fmt/format.h>

#include <limits>

namespace hv::json {

namespace detail {

bool fail_missing_field(Source& s, std::string_view key) {
  return s.fail(fmt::format("missing field `{}`", key));
}

bool fail_duplicate_field(Source& s, std::string_view key) {
  return s.fail(fmt::format("duplicate field `{}`", key));
}

// For example, index 1, "struct Macro" and 3 give "invalid length 1, expected struct Macro with 3
// elements"; a field_count of 1 drops the plural "s".
bool fail_too_short(Source& s, std::size_t index, std::string_view expecting, std::size_t field_count) {
  return s.fail(fmt::format("invalid length {}, expected {} with {} element{}", index, expecting, field_count,
                            field_count == 1 ? "" : "s"));
}

}  // namespace detail

namespace {

// `name` serves both as the expected type passed to read_number and in the messages. A literal
// with a fraction or exponent is refused even when its value is whole, so "1.0" fails for i32.
template <class I>
bool read_integer(Source& s, I& out, std::string_view name) {
  NumberView n;
  if (!s.read_number(n, name)) return false;
  if (!n.integer) return s.fail(fmt::format("invalid type: floating point `{}`, expected {}", n.text, name));
  bool ok;
  // The value is read at 64-bit width of the same signedness, then narrowed only after the range
  // check. For i8 and "300", number_to_i64 gives 300, which is above 127, so the read fails with
  // "invalid value".
  if constexpr (std::is_signed_v<I>) {
    auto v = number_to_i64(n.text);
    ok = v && *v >= std::numeric_limits<I>::min() && *v <= std::numeric_limits<I>::max();
    if (ok) out = static_cast<I>(*v);
  } else {
    auto v = number_to_u64(n.text);
    ok = v && *v <= std::numeric_limits<I>::max();
    if (ok) out = static_cast<I>(*v);
  }
  if (!ok) return s.fail(fmt::format("invalid value: integer `{}`, expected {}", n.text, name));
  return true;
}

}  // namespace

bool read_into(Source& s, bool& out) {
  return s.read_bool(out);
}
bool read_into(Source& s, std::string& out) {
  return s.read_string(out);
}
bool read_into(Source& s, base::SharedText& out) {
  std::string text;
  if (!s.read_string(text)) return false;
  out = base::SharedText(std::move(text));
  return true;
}
bool read_into(Source& s, Value& out) {
  return s.read_value(out);
}

// Any number is accepted, integer or not. Out-of-range magnitudes become an infinity or a signed
// zero rather than an error.
bool read_into(Source& s, float& out) {
  NumberView n;
  if (!s.read_number(n, "f32")) return false;
  out = number_to_f32(n.text);
  return true;
}

bool read_into(Source& s, double& out) {
  NumberView n;
  if (!s.read_number(n, "f64")) return false;
  out = number_to_f64(n.text);
  return true;
}

bool read_into(Source& s, std::int8_t& out) {
  return read_integer(s, out, "i8");
}
bool read_into(Source& s, std::int16_t& out) {
  return read_integer(s, out, "i16");
}
bool read_into(Source& s, std::int32_t& out) {
  return read_integer(s, out, "i32");
}
bool read_into(Source& s, std::int64_t& out) {
  return read_integer(s, out, "i64");
}
bool read_into(Source& s, std::uint8_t& out) {
  return read_integer(s, out, "u8");
}
bool read_into(Source& s, std::uint16_t& out) {
  return read_integer(s, out, "u16");
}
bool read_into(Source& s, std::uint32_t& out) {
  return read_integer(s, out, "u32");
}
bool read_into(Source& s, std::uint64_t& out) {
  return read_integer(s, out, "u64");
}

}  // namespace hv::json
