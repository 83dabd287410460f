#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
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

struct Member;

// A parsed JSON value. Objects keep their members in the order they stood (repeated keys included unless the
// value was parsed with Duplicates::LastWins). Values made by parse() remember where each value (and each
// object key) ended in the text, so that callers can put a position on errors they find later.
class Value {
 public:
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;

  // Constructors are defined below Member, which must be complete for them.
  Value();  // null
  Value(std::nullptr_t);
  Value(bool b);
  Value(Number n);
  Value(std::string s);
  Value(const char* s);
  Value(Array items);
  Value(Object members);
  static Value integer(std::int64_t v);
  static Value unsigned_integer(std::uint64_t v);

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::Null; }

  // Accessors; calling one for another kind is a programming error (std::bad_variant_access).
  bool as_bool() const { return std::get<bool>(data_); }
  const Number& as_number() const { return std::get<Number>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  std::string& as_string() { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  // First member with this key, or nullptr (also when this is not an object).
  const Value* find(std::string_view key) const;

  // Where this value ended in the text it was parsed from (the position just after its last byte).
  Position end() const { return end_; }
  void set_end(Position p) { end_ = p; }

  // Structural equality; positions are not compared, numbers compare by their literal text.
  friend bool operator==(const Value& a, const Value& b);

 private:
  std::variant<std::monostate, bool, Number, std::string, Array, Object> data_;
  Position end_{};
};

struct Member {
  std::string key;
  Value value;
  Position key_end{};  // just after the key's closing quote
  friend bool operator==(const Member& a, const Member& b) { return a.key == b.key && a.value == b.value; }
};

inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : data_(b) {}
inline Value::Value(Number n) : data_(std::move(n)) {}
inline Value::Value(std::string s) : data_(std::move(s)) {}
inline Value::Value(const char* s) : data_(std::string(s)) {}
inline Value::Value(Array items) : data_(std::move(items)) {}
inline Value::Value(Object members) : data_(std::move(members)) {}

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
