#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/shared_text.h"
#include "json/value.h"

namespace hv::json {

enum class Style : std::uint8_t {
  Compact,  // no white space at all (control link, front end)
  Pretty,   // two-space indent, one member or element per line, `"key": value`, no trailing newline
};

// Appends JSON to a string. The caller is responsible for a well-formed sequence of calls
// (key before each member value, balanced begin/end).
//
// Strings: `"` and `\` escaped; U+0000..U+001F as \b \t \n \f \r or \u00XX (lower-case hex); every other
// byte, `/` and U+007F included, written as it is. A text that is not well-formed UTF-8 is written with
// each maximal ill-formed sequence replaced by U+FFFD: what the writer gives always parses. Floats: the
// shortest text that reads back to the same float, exponent without '+' or leading zeros (1e-7, 1e20), whole
// values without a fraction (100); NaN and infinities as null.
class Writer {
 public:
  explicit Writer(std::string& out, Style style = Style::Compact) : out_(out), style_(style) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view key);

  void string(std::string_view text);
  void boolean(bool b);
  void null();
  void integer(std::int64_t v);
  void unsigned_integer(std::uint64_t v);
  void number(float f);
  void value(const Value& v);  // numbers are written with their literal text

  // key(k) then write_value(*this, v).
  template <class V>
  void member(std::string_view k, const V& v);

  std::string& out() { return out_; }

 private:
  void before_value();  // comma / newline / indent as the position requires
  void open(char c);
  void close(char c);
  void newline_indent();

  std::string& out_;
  Style style_;
  // Per open container: whether it has an element yet. A vector keeps deep nesting safe.
  std::vector<bool> has_items_;
  bool after_key_ = false;
};

// Writing a value of a type. Records add their own `void write_value(hv::json::Writer&, const Rec&)` beside
// the record (found by argument-dependent lookup), usually `write_record(w, kRecSpec, rec)` or hand-written
// members in declaration order.
inline void write_value(Writer& w, bool b) {
  w.boolean(b);
}
inline void write_value(Writer& w, std::string_view s) {
  w.string(s);
}
inline void write_value(Writer& w, const std::string& s) {
  w.string(s);
}
inline void write_value(Writer& w, const char* s) {
  w.string(s);
}
inline void write_value(Writer& w, const base::SharedText& s) {
  w.string(s.view());
}
template <std::integral I>
requires(!std::same_as<I, bool>) void write_value(Writer& w, I v) {
  if constexpr (std::is_signed_v<I>) {
    w.integer(v);
  } else {
    w.unsigned_integer(v);
  }
}
inline void write_value(Writer& w, float f) {
  w.number(f);
}
inline void write_value(Writer& w, const Value& v) {
  w.value(v);
}
template <class T>
void write_value(Writer& w, const std::optional<T>& v);
template <class T>
void write_value(Writer& w, const std::vector<T>& v);
template <class V, class C, class A>
void write_value(Writer& w, const std::map<std::string, V, C, A>& m);
template <class V, class H, class E, class A>
void write_value(Writer& w, const std::unordered_map<std::string, V, H, E, A>& m);

template <class T>
void write_value(Writer& w, const std::optional<T>& v) {
  if (v) {
    write_value(w, *v);
  } else {
    w.null();
  }
}

template <class T>
void write_value(Writer& w, const std::vector<T>& v) {
  w.begin_array();
  for (const auto& e : v) write_value(w, e);
  w.end_array();
}

template <class V, class C, class A>
void write_value(Writer& w, const std::map<std::string, V, C, A>& m) {
  w.begin_object();
  for (const auto& [k, v] : m) w.member(k, v);
  w.end_object();
}

template <class V, class H, class E, class A>
void write_value(Writer& w, const std::unordered_map<std::string, V, H, E, A>& m) {
  w.begin_object();
  for (const auto& [k, v] : m) w.member(k, v);
  w.end_object();
}

template <class V>
void Writer::member(std::string_view k, const V& v) {
  key(k);
  write_value(*this, v);
}

// Convenience: the whole value as compact (or pretty) text.
std::string to_text(const Value& v, Style style = Style::Compact);

}  // namespace hv::json
