/*
 * Implements the eight-byte Value: construction, copy, move, release, typed reads, equality and
 * the wording used in type errors. A tree is built in two steps. First the bytes it needs are
 * measured, then it is copied into one arena, and each container takes its block before its
 * contents do. The resulting root is marked as owner, and its release() frees the block. Copies
 * and moves keep the same rule. A value that owns its block, or has none, moves by handing over
 * its bits. A value that lives inside another tree is deep-copied into a block of its own.
 */
#include "json/value.h"

#include <fmt/format.h>

#include <algorithm>
#include <variant>

#include "json/value_block.h"
#include "json/writer.h"

namespace hv::json {

namespace {

using detail::Arena;
using detail::ValueAccess;

// Bytes a copy of v's tree needs, padding included.
std::size_t measure(const Value& v) {
  switch (v.kind()) {
    case Kind::Number:
      return detail::text_block_bound(v.as_number().text.size());
    case Kind::String:
      return detail::text_block_bound(v.as_string().size());
    case Kind::Array: {
      auto items = v.as_array();
      std::size_t n = detail::array_block_bound(items.size());
      for (const Value& e : items) n += measure(e);
      return n;
    }
    case Kind::Object: {
      auto members = v.as_object();
      std::size_t n = detail::object_block_bound(members.size());
      for (const Member& m : members) n += detail::key_bound(m.key.size()) + measure(m.value);
      return n;
    }
    // Null and booleans live in the value's own eight bytes and need no block.
    default:
      return 0;
  }
}

std::uint64_t copy_array(Arena& arena, std::span<const Value> items);
std::uint64_t copy_object(Arena& arena, std::span<const Member> members);

// A copy of v whose blocks come from the arena (containers before their contents).
std::uint64_t copy_into(Arena& arena, const Value& v) {
  switch (v.kind()) {
    case Kind::Number: {
      NumberView n = v.as_number();
      return ValueAccess::text(arena, Kind::Number, n.integer, n.text);
    }
    case Kind::String:
      return ValueAccess::text(arena, Kind::String, false, v.as_string());
    case Kind::Array:
      return copy_array(arena, v.as_array());
    case Kind::Object:
      return copy_object(arena, v.as_object());
    case Kind::Bool:
      return ValueAccess::boolean(v.as_bool());
    case Kind::Null:
      break;
  }
  return 0;
}

std::uint64_t copy_array(Arena& arena, std::span<const Value> items) {
  // An empty container has no block; block() reports null, so as_array and as_object yield an
  // empty span.
  if (items.empty()) return ValueAccess::with_block(Kind::Array, false, nullptr);
  // The parent's block is taken before the loop recurses, so its item slots exist before any child
  // takes its own blocks.
  std::byte* block = arena.take4(detail::kArrayHeader + items.size() * sizeof(Value));
  ValueAccess::set_count(block, static_cast<std::uint32_t>(items.size()));
  Value* out = ValueAccess::array_items(block);
  // Children get their bits without the owner flag; only the root is marked as owner, in owned().
  for (std::size_t i = 0; i < items.size(); ++i) ValueAccess::place(out + i, copy_into(arena, items[i]));
  return ValueAccess::with_block(Kind::Array, false, block);
}

std::uint64_t copy_object(Arena& arena, std::span<const Member> members) {
  if (members.empty()) return ValueAccess::with_block(Kind::Object, false, nullptr);
  std::byte* block = arena.take4(detail::kObjectHeader + members.size() * sizeof(Member));
  ValueAccess::set_count(block, static_cast<std::uint32_t>(members.size()));
  Member* out = ValueAccess::object_members(block);
  for (std::size_t i = 0; i < members.size(); ++i) {
    // Keys are stored like string values: up to seven bytes in place, longer ones in the arena.
    const std::uint64_t key = ValueAccess::text(arena, Kind::String, false, members[i].key);
    ValueAccess::place_member(out + i, key, copy_into(arena, members[i].value));
  }
  return ValueAccess::with_block(Kind::Object, false, block);
}

// An independent value: its tree copied into a block of its own.
template <class Make>
Value owned(std::size_t size, Make make) {
  // size must cover every block that make takes; for trees, measure supplies it.
  Arena arena(size);
  std::uint64_t b = make(arena);
  Value v = ValueAccess::make(b);
  // A value held wholly in its eight bytes has no block and is returned without the owner bit.
  if (ValueAccess::block(v) != nullptr) {
    arena.release();
    // With the owner bit set, this root's release() frees the block with operator delete once the
    // arena has let it go.
    ValueAccess::set(v, ValueAccess::owner(b));
  }
  return v;
}

Value deep_copy(const Value& v) {
  return owned(measure(v), [&](Arena& a) { return copy_into(a, v); });
}

[[noreturn]] void wrong_kind() {
  throw std::bad_variant_access();
}

}  // namespace

// The boolean goes in bit 8, where as_bool reads it back.
Value::Value(bool b) : Value(ValueAccess::boolean(b), Raw{}) {}

Value::Value(Number n) {
  *this = owned(detail::text_block_bound(n.text.size()),
                [&](Arena& a) { return ValueAccess::text(a, Kind::Number, n.integer, n.text); });
}

Value::Value(std::string_view s) {
  *this = owned(detail::text_block_bound(s.size()),
                [&](Arena& a) { return ValueAccess::text(a, Kind::String, false, s); });
}

Value::Value(const Array& items) {
  std::size_t size = detail::array_block_bound(items.size());
  for (const Value& e : items) size += measure(e);
  *this = owned(size, [&](Arena& a) { return copy_array(a, items); });
}

Value::Value(const Object& members) {
  std::size_t size = detail::object_block_bound(members.size());
  for (const Member& m : members) size += detail::key_bound(m.key.size()) + measure(m.value);
  *this = owned(size, [&](Arena& a) { return copy_object(a, members); });
}

// Example: integer(-42) stores the literal "-42" with integer = true; three bytes, so it is held
// in place.
Value Value::integer(std::int64_t v) {
  return Value(Number{std::to_string(v), true});
}
// Values above the signed range keep their exact digits; 18446744073709551615 has twenty bytes, so
// it needs a block.
Value Value::unsigned_integer(std::uint64_t v) {
  return Value(Number{std::to_string(v), true});
}

// A value without a block is copied bit for bit, minus the owner bit, so the copy never frees
// anything.
Value::Value(const Value& other) {
  if (other.block() == nullptr) {
    set_bits(other.bits() & ~std::uint64_t{kOwner});
  } else {
    *this = deep_copy(other);
  }
}

Value::Value(Value&& other) noexcept {
  // A root that owns its block, or a value without one, is moved by taking its bits, which leaves
  // the source null.
  if (other.block() == nullptr || (other.lo_ & kOwner)) {
    set_bits(other.bits());
    other.set_bits(0);
  } else {
    *this = deep_copy(other);  // a value inside a tree: its block is the tree's
  }
}

// Builds an independent temporary and moves it in; the temporary owns its block or has none, so
// the move only takes its bits.
Value& Value::operator=(const Value& other) {
  if (this != &other) *this = Value(other);
  return *this;
}

// The deep copy is made, and other detached, before release(), because other may be a node inside
// this value's own tree and releasing first would free what it points into.
Value& Value::operator=(Value&& other) noexcept {
  if (this == &other) return *this;
  if (other.block() == nullptr || (other.lo_ & kOwner)) {
    std::uint64_t b = other.bits();
    other.set_bits(0);
    release();
    set_bits(b);
  } else {
    Value copy = deep_copy(other);
    release();
    set_bits(copy.bits());
    copy.set_bits(0);
  }
  return *this;
}

// Only an owning root deletes its block; a node inside a tree just becomes null and its block
// stays with the root.
void Value::release() {
  if (lo_ & kOwner) ::operator delete(const_cast<std::byte*>(block()));
  set_bits(0);
}

bool Value::as_bool() const {
  if (kind() != Kind::Bool) wrong_kind();
  return (bits() >> 8) & 1;
}

NumberView Value::as_number() const {
  if (kind() != Kind::Number) wrong_kind();
  const bool integer = (lo_ & kInteger) != 0;
  // Held in place, the text is bytes 1..n of the value itself; "1.5" gives n = 3.
  if (std::size_t n = inline_length()) return {std::string_view(inline_text(), n), integer};
  const std::byte* b = block();
  return {std::string_view(reinterpret_cast<const char*>(b + detail::kTextHeader), ValueAccess::count(b)),
          integer};
}

std::string_view Value::as_string() const {
  if (kind() != Kind::String) wrong_kind();
  if (std::size_t n = inline_length()) return {inline_text(), n};
  const std::byte* b = block();
  // An empty string has neither inline text nor a block, and reads as an empty view.
  if (!b) return {};
  return {reinterpret_cast<const char*>(b + detail::kTextHeader), ValueAccess::count(b)};
}

std::span<const Value> Value::as_array() const {
  if (kind() != Kind::Array) wrong_kind();
  const std::byte* b = block();
  if (!b) return {};
  return {reinterpret_cast<const Value*>(b + detail::kArrayHeader), ValueAccess::count(b)};
}

std::span<const Member> Value::as_object() const {
  if (kind() != Kind::Object) wrong_kind();
  const std::byte* b = block();
  if (!b) return {};
  return {reinterpret_cast<const Member*>(b + detail::kObjectHeader), ValueAccess::count(b)};
}

// A linear scan in stored order; with Duplicates::Keep, a repeated key yields its first
// occurrence.
const Value* Value::find(std::string_view key) const {
  if (kind() != Kind::Object) return nullptr;
  for (const Member& m : as_object()) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Null:
      return true;
    case Kind::Bool:
      return a.as_bool() == b.as_bool();
    case Kind::Number:
      // Numbers compare as text, so 1, 1.0 and 1e0 are three different values.
      return a.as_number().text == b.as_number().text && a.as_number().integer == b.as_number().integer;
    case Kind::String:
      return a.as_string() == b.as_string();
    case Kind::Array: {
      auto x = a.as_array(), y = b.as_array();
      // The four-iterator std::equal also returns false when the lengths differ.
      return std::equal(x.begin(), x.end(), y.begin(), y.end());
    }
    case Kind::Object: {
      auto x = a.as_object(), y = b.as_object();
      // Members are compared in order, so the same members in another order are unequal.
      return std::equal(x.begin(), x.end(), y.begin(), y.end());
    }
  }
  return false;
}

// Uses the same wording as TextSource::fail_invalid_type, so errors from parsed values and from
// text read alike.
std::string describe(const Value& v) {
  switch (v.kind()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::Number:
      return fmt::format("{} `{}`", v.as_number().integer ? "integer" : "floating point", v.as_number().text);
    case Kind::String: {
      std::string out = "string ";
      Writer w(out);
      w.string(v.as_string());
      return out;
    }
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return {};
}

}  // namespace hv::json
