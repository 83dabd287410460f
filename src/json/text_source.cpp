/*
 * Reads JSON text piece by piece for record readers, and holds the first-error rule that every
 * source shares. A lexer walks the text. A stack of frames records, for each open array or object,
 * whether its first entry is still to come. A pending-colon flag lets next_key return a key while
 * the `:` after it waits for the next read. Each read begins with a peek, which consumes that
 * colon and classifies the next byte. When the lexer fails, its error and position are copied into
 * the source.
 */
#include <fmt/format.h>

#include <vector>

#include "json/lexer.h"
#include "json/source.h"
#include "json/writer.h"

namespace hv::json {

// The concrete source supplies the position, so text errors point where reading stopped and value
// errors carry none.
bool Source::fail(std::string message) {
  return fail_with(Error{std::move(message), error_position()});
}

// Once failed_ is set, later errors are dropped, so the reported error is the first one in reading
// order.
bool Source::fail_with(Error error) {
  if (!failed_) {
    failed_ = true;
    error_ = std::move(error);
  }
  return false;
}

struct TextSource::Impl {
  explicit Impl(std::string_view text) : lex(text) {}

  // One open container; `first` stays true until its first next_element or next_key call, and that
  // call needs no comma before the entry.
  struct Frame {
    bool object;
    bool first;
  };

  detail::Lexer lex;
  // Its size is the nesting depth passed to the lexer's depth checks.
  std::vector<Frame> frames;
  // Set after a key is returned; the next peek must then find `:` before the value.
  bool pending_colon = false;
  // A reused buffer that a decoded key may be written into, which is why a key view lasts only
  // until the next call.
  std::string scratch;
};

TextSource::TextSource(std::string_view text) : impl_(std::make_unique<Impl>(text)) {}
TextSource::~TextSource() = default;

std::optional<Position> TextSource::error_position() const {
  return impl_->lex.position();
}

Position TextSource::position() const {
  return impl_->lex.position();
}

// Records msg in the lexer at its current position, copies that error into the source and yields
// false.
#define HV_SYNTAX(msg) (impl_->lex.fail(msg), fail_with(impl_->lex.error()))
// True when expr succeeds; otherwise copies the lexer's error and yields false.
#define HV_LEXED(expr) ((expr) || fail_with(impl_->lex.error()))

// Skips white space but consumes no byte of the value, so a read can follow; a byte that starts no
// JSON value fails with "expected value".
bool TextSource::peek(Kind& kind) {
  if (failed()) return false;
  auto& lex = impl_->lex;
  // A key was just returned, so the colon between it and its value is consumed here, once.
  if (impl_->pending_colon) {
    int c = lex.skip_ws();
    if (c != ':') return HV_SYNTAX(c == detail::Lexer::kEnd ? "EOF while parsing an object" : "expected `:`");
    lex.advance();
    impl_->pending_colon = false;
  }
  int c = lex.skip_ws();
  if (c == detail::Lexer::kEnd) return HV_SYNTAX("EOF while parsing a value");
  if (!detail::kind_of(c, kind)) return HV_SYNTAX("expected value");
  return true;
}

bool TextSource::read_bool(bool& out, std::string_view expected) {
  Kind k{};
  if (!peek(k)) return false;
  if (k != Kind::Bool) return fail_invalid_type(expected);
  return HV_LEXED(impl_->lex.read_literal(k, out));
}

bool TextSource::read_string(std::string& out, std::string_view expected) {
  Kind k{};
  if (!peek(k)) return false;
  if (k != Kind::String) return fail_invalid_type(expected);
  return HV_LEXED(impl_->lex.read_string(out));
}

bool TextSource::read_number(NumberView& out, std::string_view expected) {
  Kind k{};
  if (!peek(k)) return false;
  if (k != Kind::Number) return fail_invalid_type(expected);
  return HV_LEXED(impl_->lex.read_number(out.text, out.integer));
}

// Parses the whole next value with duplicate keys kept; the open frame count is passed so the
// nesting limit counts containers already entered.
bool TextSource::read_value(Value& out) {
  Kind k{};
  if (!peek(k)) return false;
  return HV_LEXED(
      detail::parse_value(impl_->lex, out, static_cast<int>(impl_->frames.size()), Duplicates::Keep));
}

bool TextSource::skip() {
  Kind k{};
  if (!peek(k)) return false;
  // The skipped value must still be well formed; as in read_value, depth starts at the current
  // frame count.
  return HV_LEXED(detail::skip_value(impl_->lex, static_cast<int>(impl_->frames.size())));
}

bool TextSource::begin_container(Kind kind, std::string_view expected) {
  Kind k{};
  if (!peek(k)) return false;
  if (k != kind) return fail_invalid_type(expected);
  // Fails before the bracket is consumed when one more level would pass the nesting limit.
  if (!detail::check_depth(impl_->lex, static_cast<int>(impl_->frames.size())))
    return fail_with(impl_->lex.error());
  impl_->lex.advance();
  // first = true: the next next_element or next_key call accepts either an entry or the closing
  // bracket, with no comma.
  impl_->frames.push_back({kind == Kind::Object, true});
  return true;
}

bool TextSource::begin_array(std::string_view expected) {
  return begin_container(Kind::Array, expected);
}

// Example: `[1, 2]` gives more = true on the first call, then 1 is read; more = true after `,`,
// then 2 is read; then more = false, which consumes `]` and pops the frame. `[1,]` fails with
// "trailing comma".
bool TextSource::next_element(bool& more) {
  if (failed()) return false;
  auto& lex = impl_->lex;
  auto& f = impl_->frames.back();
  int c = lex.skip_ws();
  // Only the first call may meet `]` at once; that is the empty array, closed below.
  if (f.first) {
    f.first = false;
    if (c == detail::Lexer::kEnd) return HV_SYNTAX("EOF while parsing a list");
  } else if (c == ',') {
    lex.advance();
    if (lex.skip_ws() == ']') return HV_SYNTAX("trailing comma");
    more = true;
    return true;
  } else if (c != ']') {
    return HV_SYNTAX(c == detail::Lexer::kEnd ? "EOF while parsing a list" : "expected `,` or `]`");
  }
  if (c == ']') {
    lex.advance();
    impl_->frames.pop_back();
    more = false;
    return true;
  }
  more = true;
  return true;
}

bool TextSource::begin_object(std::string_view expected) {
  return begin_container(Kind::Object, expected);
}

// Mirrors next_element for objects, except that each key must start with `"` and the colon is left
// pending.
bool TextSource::next_key(std::string_view& key, bool& more) {
  if (failed()) return false;
  auto& lex = impl_->lex;
  auto& f = impl_->frames.back();
  int c = lex.skip_ws();
  if (f.first) {
    f.first = false;
    if (c == detail::Lexer::kEnd) return HV_SYNTAX("EOF while parsing an object");
    // `{}` passes here and is closed below; `{1:2}` fails.
    if (c != '"' && c != '}') return HV_SYNTAX("key must be a string");
  } else if (c == ',') {
    lex.advance();
    c = lex.skip_ws();
    if (c == '}') return HV_SYNTAX("trailing comma");
    if (c == detail::Lexer::kEnd) return HV_SYNTAX("EOF while parsing a value");
    if (c != '"') return HV_SYNTAX("key must be a string");
  } else if (c != '}') {
    return HV_SYNTAX(c == detail::Lexer::kEnd ? "EOF while parsing an object" : "expected `,` or `}`");
  }
  if (c == '}') {
    lex.advance();
    impl_->frames.pop_back();
    more = false;
    return true;
  }
  if (!lex.read_string_view(impl_->scratch, key)) return fail_with(lex.error());
  // Without this flag the value read would start at `:` and fail with "expected value".
  impl_->pending_colon = true;
  more = true;
  return true;
}

// A scalar is consumed so its text can be quoted, which leaves the error position just after it;
// arrays and objects are only named. Example: `5` where "a string" is expected gives "invalid
// type: integer `5`, expected a string".
bool TextSource::fail_invalid_type(std::string_view expected) {
  Kind k{};
  if (!peek(k)) return false;
  auto& lex = impl_->lex;
  std::string found;
  // Same wording as describe() in value.cpp, so errors from text and from parsed values read
  // alike.
  switch (k) {
    case Kind::Array:
      found = "sequence";
      break;
    case Kind::Object:
      found = "map";
      break;
    case Kind::String: {
      std::string_view text;
      if (!lex.read_string_view(impl_->scratch, text)) return fail_with(lex.error());
      found = "string ";
      Writer w(found);
      w.string(text);
      break;
    }
    case Kind::Number: {
      std::string_view text;
      bool integer;
      if (!lex.read_number(text, integer)) return fail_with(lex.error());
      found = fmt::format("{} `{}`", integer ? "integer" : "floating point", text);
      break;
    }
    case Kind::Bool:
    case Kind::Null: {
      bool b;
      if (!lex.read_literal(k, b)) return fail_with(lex.error());
      found = k == Kind::Null ? "null" : (b ? "boolean `true`" : "boolean `false`");
      break;
    }
  }
  return fail(fmt::format("invalid type: {}, expected {}", found, expected));
}

// No length is counted here; the syntax error carries the lexer position where the extra element
// starts.
bool TextSource::fail_too_many_elements(std::size_t) {
  // Read straight from text, an array form ends where its record does; what follows is not allowed.
  return HV_SYNTAX("trailing characters");
}

// Call only after the top value; an error already recorded stays and the call returns false.
bool TextSource::finish() {
  if (failed()) return false;
  if (impl_->lex.skip_ws() != detail::Lexer::kEnd) return HV_SYNTAX("trailing characters");
  return true;
}

#undef HV_SYNTAX
#undef HV_LEXED

}  // namespace hv::json
