#pragma once

// Internal to hv_json: the byte-level tokenizer shared by parse() and TextSource.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/error.h"
#include "json/value.h"

namespace hv::json::detail {

class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  static constexpr int kEnd = -1;

  // Skips space, tab, LF and CR; returns the next byte (not consumed) or kEnd.
  int skip_ws() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\r') {
        ++pos_;
      } else if (c == '\n') {
        ++pos_;
        ++line_;
        line_start_ = pos_;
      } else {
        return static_cast<unsigned char>(c);
      }
    }
    return kEnd;
  }
  int current() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : kEnd; }
  void advance() { ++pos_; }
  bool at_end() const { return pos_ >= text_.size(); }

  // Where reading stopped: after the bytes consumed so far.
  Position position() const { return {line_, static_cast<std::uint32_t>(pos_ - line_start_)}; }
  // For a syntax error at the current byte: that byte counts as consumed.
  Position syntax_position() const {
    std::size_t p = pos_ < text_.size() ? pos_ + 1 : pos_;
    return {line_, static_cast<std::uint32_t>(p - line_start_)};
  }

  // The current byte is '"'. Decodes the string into `out` (cleared first).
  bool read_string(std::string& out);
  // Same, but the result may point into the text when the string has no escapes (else into `scratch`).
  bool read_string_view(std::string& scratch, std::string_view& out);
  bool skip_string();
  // The current byte starts a number ('-' or a digit).
  bool read_number(std::string_view& literal, bool& integer);
  // The current byte is 't', 'f' or 'n'.
  bool read_literal(Kind& kind, bool& value);

  // Syntax error with the current byte counted.
  bool fail(std::string_view message);
  bool failed() const { return failed_; }
  const Error& error() const { return error_; }

 private:
  template <bool kCollect>
  bool string_body(std::string* out, std::string_view* view);
  bool escape(std::string* out);
  bool hex4(std::uint32_t& v);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_start_ = 0;
  std::uint32_t line_ = 1;
  bool failed_ = false;
  Error error_;
};

// Kind of the value starting with byte c, or false for a byte that starts no value.
bool kind_of(int c, Kind& kind);

// Parses one value at the lexer's position; `depth` is the number of containers already open around it.
bool parse_value(Lexer& lex, Value& out, int depth, Duplicates duplicates);
// Skips one well-formed value (same nesting limit).
bool skip_value(Lexer& lex, int depth);
// "recursion limit exceeded" unless one more container may open at `depth`.
bool check_depth(Lexer& lex, int depth);

}  // namespace hv::json::detail
