#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/error.h"

namespace hv::json {

enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

// A number as it stood in the text. Each field converts it at its own width, so nothing is lost or rounded
// twice on the way. `integer` is true when the literal has neither fraction nor exponent.
struct Number {
  std::string text;
  bool integer = true;
  friend bool operator==(const Number&, const Number&) = default;
};

// A number as a value or a source hands it over; `text` lives as long as what it was read from.
struct NumberView {
  std::string_view text;
  bool integer = true;
};

struct Member;

namespace detail {
struct ValueAccess;
}

// A JSON value. Objects keep their members in the order they stood (repeated keys included unless the
// value was parsed with Duplicates::LastWins).
//
// A value takes eight bytes. Booleans, and strings and numbers of up to seven bytes, are held in place; the
// rest of a tree lives in one block owned by its root: a parsed text costs one allocation, never one per
// node. Values inside a tree are read through references (as_array, as_object, find); copying or moving one
// out gives an independent value with a block of its own.
class alignas(4) Value {
 public:
  using Array = std::vector<Value>;    // for building a value; a parsed array is read as a span
  using Object = std::vector<Member>;  // likewise

  Value() = default;  // null
  Value(std::nullptr_t) {}
  Value(bool b);
  Value(Number n);
  Value(std::string_view s);
  Value(const std::string& s) : Value(std::string_view(s)) {}
  Value(const char* s) : Value(std::string_view(s)) {}
  Value(const Array& items);
  Value(const Object& members);
  static Value integer(std::int64_t v);
  static Value unsigned_integer(std::uint64_t v);

  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value() { release(); }

  Kind kind() const { return static_cast<Kind>(lo_ & kKindMask); }
  bool is_null() const { return kind() == Kind::Null; }

  // Accessors; calling one for another kind is a programming error (std::bad_variant_access). Views stay
  // valid while this value (or the tree holding it) lives.
  bool as_bool() const;
  NumberView as_number() const;
  std::string_view as_string() const;
  std::span<const Value> as_array() const;
  std::span<const Member> as_object() const;

  // First member with this key, or nullptr (also when this is not an object).
  const Value* find(std::string_view key) const;

  // Structural equality; numbers compare by their literal text.
  friend bool operator==(const Value& a, const Value& b);

 private:
  friend struct detail::ValueAccess;
  friend class Key;

  // Low byte of lo_: kind (3 bits), integer (numbers), owner (the block is this value's to free) and the
  // length of text held in place (1..7; 0: the text, if any, is in a block). Bytes 1..7: the text held in
  // place, a boolean, or the block's address.
  static constexpr std::uint32_t kKindMask = 0x7;
  static constexpr std::uint32_t kInteger = 0x8;
  static constexpr std::uint32_t kOwner = 0x10;
  static constexpr int kInlineShift = 5;
  static constexpr std::size_t kInlineMax = 7;

  std::uint64_t bits() const { return lo_ | (static_cast<std::uint64_t>(hi_) << 32); }
  void set_bits(std::uint64_t b) {
    lo_ = static_cast<std::uint32_t>(b);
    hi_ = static_cast<std::uint32_t>(b >> 32);
  }
  std::size_t inline_length() const { return (lo_ >> kInlineShift) & 0x7; }
  const char* inline_text() const { return reinterpret_cast<const char*>(this) + 1; }
  // The block's address (null for an empty container or string, and for values held in place).
  const std::byte* block() const {
    if (inline_length() != 0 || kind() < Kind::Number) return nullptr;
    return reinterpret_cast<const std::byte*>(bits() >> 8);
  }
  void release();

  struct Raw {};
  Value(std::uint64_t b, Raw) { set_bits(b); }

  std::uint32_t lo_ = 0;
  std::uint32_t hi_ = 0;
};

static_assert(sizeof(Value) == 8);

// An object member's key: a text held like a string value (in place up to seven bytes), read as a view.
class Key {
 public:
  Key() : text_(std::string_view()) {}
  Key(std::string_view s) : text_(s) {}
  Key(const char* s) : text_(std::string_view(s)) {}
  Key(const std::string& s) : text_(std::string_view(s)) {}

  std::string_view view() const { return text_.as_string(); }
  operator std::string_view() const { return view(); }
  std::size_t size() const { return view().size(); }

  friend bool operator==(const Key& a, std::string_view b) { return a.view() == b; }

 private:
  friend struct detail::ValueAccess;
  Key(std::uint64_t bits, Value::Raw raw) : text_(bits, raw) {}
  Value text_;
};

struct Member {
  Key key;
  Value value;
  friend bool operator==(const Member& a, const Member& b) {
    return a.key.view() == b.key.view() && a.value == b.value;
  }
};

static_assert(sizeof(Member) == 16);

enum class Duplicates : std::uint8_t {
  Keep,      // every member is kept in order, so a record reader can refuse a repeated key
  LastWins,  // a repeated key replaces the earlier value and keeps its place (command arguments)
};

struct ParseOptions {
  Duplicates duplicates = Duplicates::Keep;
};

// Nesting limit for arrays and objects: the 128th level fails with "recursion limit exceeded".
inline constexpr int kMaxDepth = 127;

// Parses one whole JSON text. Errors always carry a position.
Result<Value> parse(std::string_view text, ParseOptions options = {});

// How a value is named in "invalid type: {}, expected {}" / "invalid value: {}, expected {}":
// null, boolean `true`, integer `5`, floating point `1.5`, string "x", sequence, map.
std::string describe(const Value& v);

}  // namespace hv::json
