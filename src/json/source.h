#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/error.h"
#include "json/value.h"

namespace hv::json {

// Where record and field readers pull values from. Two implementations:
//  - TextSource reads JSON text directly (settings file, identity-provider replies): the first error in
//    reading order wins and every error carries the position where reading stopped;
//  - ValueSource reads an already parsed Value (control link, channel handshakes, command arguments): its
//    errors carry no position.
// A number read hands over a NumberView whose text stays valid until the next call on the source.
//
// Every call returns false on failure; the first failure is kept in error() and later calls keep failing.
// Typed reads fail with "invalid type: {found}, expected {expected}" when the next value is of another kind.
class Source {
 public:
  virtual ~Source() = default;
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  // Kind of the next value, which is not consumed.
  virtual bool peek(Kind& kind) = 0;

  virtual bool read_bool(bool& out, std::string_view expected = "a boolean") = 0;
  virtual bool read_string(std::string& out, std::string_view expected = "a string") = 0;
  virtual bool read_number(NumberView& out, std::string_view expected) = 0;
  // Any value, whole (for fields that keep raw JSON).
  virtual bool read_value(Value& out) = 0;
  // Skips the next value; from text it must still be well-formed.
  virtual bool skip() = 0;

  // Arrays: begin_array, then next_element(more) before each element; more == false consumes the end.
  virtual bool begin_array(std::string_view expected = "a sequence") = 0;
  virtual bool next_element(bool& more) = 0;
  // Objects: begin_object, then next_key(key, more) before each value; `key` (decoded) stays valid until the
  // next call on the source. more == false consumes the end.
  virtual bool begin_object(std::string_view expected = "a map") = 0;
  virtual bool next_key(std::string_view& key, bool& more) = 0;

  // Fails with "invalid type: {next value described}, expected {expected}" (consumes a scalar to describe
  // it).
  virtual bool fail_invalid_type(std::string_view expected) = 0;
  // Called by a record in array form when an element stands after its last field (`field_count`).
  // From text: "trailing characters"; from a value: "invalid length {n}, expected ..." (see ValueSource).
  virtual bool fail_too_many_elements(std::size_t field_count) = 0;
  // Keeps the first error; always returns false.
  bool fail(std::string message);

  bool failed() const { return failed_; }
  const Error& error() const { return error_; }

 protected:
  Source() = default;
  virtual std::optional<Position> error_position() const = 0;
  bool fail_with(Error error);

 private:
  Error error_;
  bool failed_ = false;
};

// Reads one JSON text. After the top value, call finish(): only white space may follow.
class TextSource final : public Source {
 public:
  explicit TextSource(std::string_view text);
  ~TextSource() override;

  bool finish();  // "trailing characters" unless only white space remains
  // Where reading stands: just after the last byte consumed.
  Position position() const;

  bool peek(Kind& kind) override;
  bool read_bool(bool& out, std::string_view expected = "a boolean") override;
  bool read_string(std::string& out, std::string_view expected = "a string") override;
  bool read_number(NumberView& out, std::string_view expected) override;
  bool read_value(Value& out) override;
  bool skip() override;
  bool begin_array(std::string_view expected = "a sequence") override;
  bool next_element(bool& more) override;
  bool begin_object(std::string_view expected = "a map") override;
  bool next_key(std::string_view& key, bool& more) override;
  bool fail_invalid_type(std::string_view expected) override;
  bool fail_too_many_elements(std::size_t field_count) override;

 protected:
  std::optional<Position> error_position() const override;

 private:
  bool begin_container(Kind kind, std::string_view expected);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// What "invalid length {n}, expected {}" says when an array form is longer than its record.
enum class LongArray : std::uint8_t {
  FewerElements,  // n = array length, "fewer elements in array" (command arguments)
  InSequence,     // n = array length, "{k} elements in sequence" / "1 element in sequence" (control link)
};

struct ValueSourceOptions {
  LongArray long_array = LongArray::FewerElements;
};

// Reads a parsed Value. The value must outlive the source. The Value&& and MoveStrings forms read the same
// way as the others (strings are copied out of the value's block); they remain for callers that hand the
// value over.
struct MoveStrings {};

class ValueSource final : public Source {
 public:
  explicit ValueSource(const Value& root, ValueSourceOptions options = {});
  explicit ValueSource(Value&& root, ValueSourceOptions options = {});
  // Reads these elements as if they were one array: the fields after the tag of a tagged array.
  explicit ValueSource(std::span<const Value> elements, ValueSourceOptions options = {});
  ValueSource(std::span<Value> elements, MoveStrings, ValueSourceOptions options = {});
  ~ValueSource() override;

  bool peek(Kind& kind) override;
  bool read_bool(bool& out, std::string_view expected = "a boolean") override;
  bool read_string(std::string& out, std::string_view expected = "a string") override;
  bool read_number(NumberView& out, std::string_view expected) override;
  bool read_value(Value& out) override;
  bool skip() override;
  bool begin_array(std::string_view expected = "a sequence") override;
  bool next_element(bool& more) override;
  bool begin_object(std::string_view expected = "a map") override;
  bool next_key(std::string_view& key, bool& more) override;
  bool fail_invalid_type(std::string_view expected) override;
  bool fail_too_many_elements(std::size_t field_count) override;

 protected:
  std::optional<Position> error_position() const override { return std::nullopt; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace hv::json
