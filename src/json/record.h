#pragma once

// Records are declared once, as a table of fields, and read on every path through a Source:
//
//   struct Macro { std::string id; std::optional<std::string> note; std::uint32_t count = 1; };
//
//   constexpr json::Field<Macro> kMacroFields[] = {
//       json::field<&Macro::id>("id"),                       // required
//       json::optional_field<&Macro::note>("note"),          // absent or null -> none; written as null
//       json::default_field<&Macro::count>("count",          // absent -> default (array form: may be left
//           [](Macro& m) { m.count = 1; }),                  //   off the end); null is a wrong type
//   };
//   constexpr json::Record<Macro> kMacro{"struct Macro", kMacroFields};
//
//   bool read_into(json::Source& s, Macro& m) { return json::read_record(s, kMacro, m); }   // ADL hook
//   void write_value(json::Writer& w, const Macro& m) { json::write_record(w, kMacro, m); }  // ADL hook
//
// Reading on each path:
//   json::from_text<Macro>(text)                       settings file, identity-provider replies
//   json::from_value<Macro>(value, {LongArray::...})   parsed Value: control link, handshakes, command args
// or with an explicit source (TextSource / ValueSource) and read_into(source, out).
//
// read_record accepts the object form (members in any order; unknown keys skipped even when repeated; a
// recognised key twice -> "duplicate field `k`"; when the object closes, the first missing required field in
// declaration order -> "missing field `k`") and the array form (fields by position; when the array ends early
// Default fields take their defaults and the first other field fails with
// "invalid length {its index}, expected {expecting} with {n} elements"; elements beyond the last field go to
// Source::fail_too_many_elements). Any other value -> "invalid type: {}, expected {expecting}".
//
// Field types read out of the box: bool, std::string, base::SharedText, every integer type (range-checked,
// only literals without fraction or exponent), float (nearest float, any number), double, Value (any JSON),
// std::optional<T> (null -> none), std::vector<T>, std::map / std::unordered_map<std::string, V> (objects;
// a repeated key keeps the last value), and any record with its own read_into.

#include <bitset>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/error.h"
#include "json/number.h"
#include "json/source.h"
#include "json/value.h"
#include "json/writer.h"

namespace hv::json {

// ---- Field readers -------------------------------------------------------------------------------------

bool read_into(Source& s, bool& out);
bool read_into(Source& s, std::string& out);
bool read_into(Source& s, base::SharedText& out);
bool read_into(Source& s, float& out);
bool read_into(Source& s, double& out);
bool read_into(Source& s, Value& out);
bool read_into(Source& s, std::int8_t& out);
bool read_into(Source& s, std::int16_t& out);
bool read_into(Source& s, std::int32_t& out);
bool read_into(Source& s, std::int64_t& out);
bool read_into(Source& s, std::uint8_t& out);
bool read_into(Source& s, std::uint16_t& out);
bool read_into(Source& s, std::uint32_t& out);
bool read_into(Source& s, std::uint64_t& out);
template <class T>
bool read_into(Source& s, std::optional<T>& out);
template <class T>
bool read_into(Source& s, std::vector<T>& out);
template <class V, class C, class A>
bool read_into(Source& s, std::map<std::string, V, C, A>& out);
template <class V, class H, class E, class A>
bool read_into(Source& s, std::unordered_map<std::string, V, H, E, A>& out);

template <class T>
bool read_into(Source& s, std::optional<T>& out) {
  Kind k{};
  if (!s.peek(k)) return false;
  if (k == Kind::Null) {
    out.reset();
    return s.skip();
  }
  T v{};
  if (!read_into(s, v)) return false;
  out = std::move(v);
  return true;
}

template <class T>
bool read_into(Source& s, std::vector<T>& out) {
  if (!s.begin_array()) return false;
  out.clear();
  for (;;) {
    bool more = false;
    if (!s.next_element(more)) return false;
    if (!more) return true;
    T v{};
    if (!read_into(s, v)) return false;
    out.push_back(std::move(v));
  }
}

namespace detail {
template <class M>
bool read_map(Source& s, M& out) {
  if (!s.begin_object()) return false;
  out.clear();
  for (;;) {
    std::string_view key;
    bool more = false;
    if (!s.next_key(key, more)) return false;
    if (!more) return true;
    std::string k(key);  // the view dies with the next call on the source
    typename M::mapped_type v{};
    if (!read_into(s, v)) return false;
    out.insert_or_assign(std::move(k), std::move(v));  // a repeated key keeps the last value
  }
}
}  // namespace detail

template <class V, class C, class A>
bool read_into(Source& s, std::map<std::string, V, C, A>& out) {
  return detail::read_map(s, out);
}
template <class V, class H, class E, class A>
bool read_into(Source& s, std::unordered_map<std::string, V, H, E, A>& out) {
  return detail::read_map(s, out);
}

// ---- Record declarations -------------------------------------------------------------------------------

enum class Presence : std::uint8_t {
  Required,  // absent -> "missing field"; array form: must be there
  Optional,  // absent or null -> none; array form: must be there (null at least)
  Default,   // absent -> default; array form: may be left off the end
};

template <class T>
struct Field {
  std::string_view key;
  Presence presence = Presence::Required;
  bool (*read)(Source&, T&) = nullptr;                               // reads the value into its member
  void (*write)(Writer&, std::string_view key, const T&) = nullptr;  // the member, or nothing when omitted
  void (*fill_default)(T&) = nullptr;  // Default fields: the default; nullptr keeps T{}'s value
};

template <class T>
struct Record {
  // What the record is called in errors: "struct InputConfig", "struct variant WireMessage::Ping".
  // The array form's too-short text appends " with {n} elements" (" element" for one).
  std::string_view expecting;
  std::span<const Field<T>> fields;
};

namespace detail {
template <class>
struct MemberOf;
template <class C, class M>
struct MemberOf<M C::*> {
  using Class = C;
  using Type = M;
};
template <class>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <auto M>
using ClassOf = typename MemberOf<decltype(M)>::Class;

template <auto M>
bool read_member(Source& s, ClassOf<M>& r) {
  return read_into(s, r.*M);
}
template <auto M, bool kOmitAbsent>
void write_member(Writer& w, std::string_view key, const ClassOf<M>& r) {
  if constexpr (kOmitAbsent) {
    if (!(r.*M)) return;
  }
  w.member(key, r.*M);
}
}  // namespace detail

// Field declarations from a data member; the member's type picks its reader and writer.
template <auto M>
constexpr Field<detail::ClassOf<M>> field(std::string_view key) {
  return {key, Presence::Required, &detail::read_member<M>, &detail::write_member<M, false>, nullptr};
}
template <auto M>
constexpr Field<detail::ClassOf<M>> optional_field(std::string_view key) {
  return {key, Presence::Optional, &detail::read_member<M>, &detail::write_member<M, false>, nullptr};
}
// Like optional_field, but on writing the key is left out when the value is absent.
template <auto M>
constexpr Field<detail::ClassOf<M>> omittable_field(std::string_view key) {
  return {key, Presence::Optional, &detail::read_member<M>, &detail::write_member<M, true>, nullptr};
}
template <auto M>
constexpr Field<detail::ClassOf<M>> default_field(std::string_view key,
                                                  void (*fill_default)(detail::ClassOf<M>&) = nullptr) {
  return {key, Presence::Default, &detail::read_member<M>, &detail::write_member<M, false>, fill_default};
}

// A field of a record that is only ever written: its type needs no reader.
template <auto M>
constexpr Field<detail::ClassOf<M>> written_field(std::string_view key) {
  return {key, Presence::Required, nullptr, &detail::write_member<M, false>, nullptr};
}

// Like default_field, but on writing the key is left out when the value is absent.
template <auto M>
constexpr Field<detail::ClassOf<M>> omittable_default_field(std::string_view key) {
  return {key, Presence::Default, &detail::read_member<M>, &detail::write_member<M, true>, nullptr};
}

// Reads a record into `out`, which should hold a freshly constructed T (absent Optional fields and Default
// fields without a fill function keep its values).
template <class T>
bool read_record(Source& s, const Record<T>& rec, T& out);

// Writes the record as an object of its fields in declaration order.
template <class T>
void write_record(Writer& w, const Record<T>& rec, const T& v);
// Writes only the members (no braces), for envelopes that put their own entries first (a tag).
template <class T>
void write_record_members(Writer& w, const Record<T>& rec, const T& v);

// ---- Entry points -------------------------------------------------------------------------------------

// From JSON text straight into T: the first error in reading order, always with a position.
template <class T>
Result<T> from_text(std::string_view text) {
  TextSource s(text);
  T out{};
  if (read_into(s, out) && s.finish()) return out;
  return std::unexpected(s.error());
}

// From a parsed value (copied strings); errors carry no position.
template <class T>
Result<T> from_value(const Value& v, ValueSourceOptions options = {}) {
  ValueSource s(v, options);
  T out{};
  if (read_into(s, out)) return out;
  return std::unexpected(s.error());
}

// From a parsed value whose strings may be moved out.
template <class T>
Result<T> from_value(Value&& v, ValueSourceOptions options = {}) {
  ValueSource s(std::move(v), options);
  T out{};
  if (read_into(s, out)) return out;
  return std::unexpected(s.error());
}

// ---- Implementation ------------------------------------------------------------------------------------

namespace detail {
// Shared, non-template parts of read_record.
bool fail_missing_field(Source& s, std::string_view key);
bool fail_duplicate_field(Source& s, std::string_view key);
bool fail_too_short(Source& s, std::size_t index, std::string_view expecting, std::size_t field_count);
inline constexpr std::size_t kMaxFields = 64;
}  // namespace detail

template <class T>
bool read_record(Source& s, const Record<T>& rec, T& out) {
  const auto& fields = rec.fields;
  Kind kind{};
  if (!s.peek(kind)) return false;
  if (kind == Kind::Object) {
    if (!s.begin_object(rec.expecting)) return false;
    std::bitset<detail::kMaxFields> seen;
    for (;;) {
      std::string_view key;
      bool more = false;
      if (!s.next_key(key, more)) return false;
      if (!more) break;
      std::size_t i = 0;
      while (i < fields.size() && fields[i].key != key) ++i;
      if (i == fields.size()) {
        if (!s.skip()) return false;
        continue;
      }
      if (seen[i]) return detail::fail_duplicate_field(s, fields[i].key);
      seen[i] = true;
      if (!fields[i].read(s, out)) return false;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (seen[i]) continue;
      switch (fields[i].presence) {
        case Presence::Required:
          return detail::fail_missing_field(s, fields[i].key);
        case Presence::Optional:
          break;
        case Presence::Default:
          if (fields[i].fill_default) fields[i].fill_default(out);
          break;
      }
    }
    return true;
  }
  if (kind == Kind::Array) {
    if (!s.begin_array(rec.expecting)) return false;
    std::size_t i = 0;
    for (; i < fields.size(); ++i) {
      bool more = false;
      if (!s.next_element(more)) return false;
      if (!more) break;
      if (!fields[i].read(s, out)) return false;
    }
    if (i < fields.size()) {  // the array ended early
      for (; i < fields.size(); ++i) {
        if (fields[i].presence != Presence::Default) {
          return detail::fail_too_short(s, i, rec.expecting, fields.size());
        }
        if (fields[i].fill_default) fields[i].fill_default(out);
      }
      return true;
    }
    bool more = false;
    if (!s.next_element(more)) return false;
    if (more) return s.fail_too_many_elements(fields.size());
    return true;
  }
  return s.fail_invalid_type(rec.expecting);
}

template <class T>
void write_record_members(Writer& w, const Record<T>& rec, const T& v) {
  for (const auto& f : rec.fields) {
    if (f.write) f.write(w, f.key, v);
  }
}

template <class T>
void write_record(Writer& w, const Record<T>& rec, const T& v) {
  w.begin_object();
  write_record_members(w, rec, v);
  w.end_object();
}

}  // namespace hv::json
