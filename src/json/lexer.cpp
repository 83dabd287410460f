#include "json/lexer.h"

#include <cstring>

#include "base/utf8.h"

namespace hv::json::detail {

namespace {

bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

}  // namespace

void Lexer::count_lines() const {
  if (counted_ >= pos_) return;
  const char* const base = text_.data();
  const char* p = base + counted_;
  const char* const stop = base + pos_;
  while (const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(stop - p))) {
    p = static_cast<const char*>(nl) + 1;
    ++line_;
    line_start_ = static_cast<std::size_t>(p - base);
  }
  counted_ = pos_;
}

bool Lexer::fail(std::string_view message) {
  if (!failed_) {
    failed_ = true;
    error_ = Error{std::string(message), syntax_position()};
  }
  return false;
}

bool Lexer::hex4(std::uint32_t& v) {
  v = 0;
  for (int i = 0; i < 4; ++i) {
    int c = current();
    if (c == kEnd) return fail("EOF while parsing a string");
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return fail("invalid escape");
    }
    v = v * 16 + static_cast<std::uint32_t>(d);
    advance();
  }
  return true;
}

// At the byte after a backslash.
bool Lexer::escape(std::string* out) {
  int c = current();
  if (c == kEnd) return fail("EOF while parsing a string");
  char plain;
  switch (c) {
    case '"':
      plain = '"';
      break;
    case '\\':
      plain = '\\';
      break;
    case '/':
      plain = '/';
      break;
    case 'b':
      plain = '\b';
      break;
    case 'f':
      plain = '\f';
      break;
    case 'n':
      plain = '\n';
      break;
    case 'r':
      plain = '\r';
      break;
    case 't':
      plain = '\t';
      break;
    case 'u': {
      advance();
      std::uint32_t cp;
      if (!hex4(cp)) return false;
      if (cp >= 0xDC00 && cp <= 0xDFFF) {
        --pos_;
        return fail("invalid unicode code point");
      }
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        // A leading surrogate must be followed at once by the escape of a trailing one.
        if (current() != '\\') {
          if (current() == kEnd) return fail("EOF while parsing a string");
          return fail("lone leading surrogate in hex escape");
        }
        advance();
        if (current() != 'u') {
          if (current() == kEnd) return fail("EOF while parsing a string");
          return fail("lone leading surrogate in hex escape");
        }
        advance();
        std::uint32_t low;
        if (!hex4(low)) return false;
        if (low < 0xDC00 || low > 0xDFFF) {
          --pos_;
          return fail("invalid unicode code point");
        }
        cp = base::code_point_of_surrogates(cp, low);
      }
      if (out) base::append_utf8(*out, cp);
      return true;
    }
    default:
      return fail("invalid escape");
  }
  advance();
  if (out) out->push_back(plain);
  return true;
}

template <bool kCollect>
bool Lexer::string_body(std::string* out, std::string_view* view) {
  advance();  // opening quote
  const char* const base = text_.data();
  const char* const end = base + text_.size();
  std::size_t run = pos_;
  bool copied = false;  // view mode: whether *out holds the text so far
  for (;;) {
    const char* p = scan_plain(base + pos_, end);
    pos_ = static_cast<std::size_t>(p - base);
    if (p == end) return fail("EOF while parsing a string");
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') {
      if (out && (kCollect || copied)) {
        out->append(base + run, pos_ - run);
        if (view) *view = *out;
      } else if (view) {
        *view = std::string_view(base + run, pos_ - run);
      }
      advance();
      return true;
    }
    if (c == '\\') {
      if (out) {
        if (!kCollect && !copied) out->clear();
        copied = true;
        out->append(base + run, pos_ - run);
      }
      advance();
      if (!escape(out)) return false;
      run = pos_;
      continue;
    }
    if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
    std::size_t n =
        utf8_length(reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(end));
    if (n == 0) return fail("invalid unicode code point");
    pos_ += n;
  }
}

bool Lexer::read_string(std::string& out) {
  out.clear();
  return string_body<true>(&out, nullptr);
}

bool Lexer::read_string_view(std::string& scratch, std::string_view& out) {
  return string_body<false>(&scratch, &out);
}

bool Lexer::skip_string() {
  return string_body<false>(nullptr, nullptr);
}

bool Lexer::read_number(std::string_view& literal, bool& integer) {
  std::size_t start = pos_;
  integer = true;
  if (current() == '-') advance();
  int c = current();
  if (c == '0') {
    advance();
    if (is_digit(current())) return fail("invalid number");
  } else if (c >= '1' && c <= '9') {
    while (is_digit(current())) advance();
  } else {
    return c == kEnd ? fail("EOF while parsing a value") : fail("invalid number");
  }
  if (current() == '.') {
    integer = false;
    advance();
    if (!is_digit(current()))
      return current() == kEnd ? fail("EOF while parsing a value") : fail("invalid number");
    while (is_digit(current())) advance();
  }
  if (current() == 'e' || current() == 'E') {
    integer = false;
    advance();
    if (current() == '+' || current() == '-') advance();
    if (!is_digit(current()))
      return current() == kEnd ? fail("EOF while parsing a value") : fail("invalid number");
    while (is_digit(current())) advance();
  }
  literal = text_.substr(start, pos_ - start);
  return true;
}

bool Lexer::read_literal(Kind& kind, bool& value) {
  std::string_view word;
  switch (current()) {
    case 't':
      word = "true", kind = Kind::Bool, value = true;
      break;
    case 'f':
      word = "false", kind = Kind::Bool, value = false;
      break;
    default:
      word = "null", kind = Kind::Null, value = false;
      break;
  }
  advance();
  for (std::size_t i = 1; i < word.size(); ++i) {
    int c = current();
    if (c == kEnd) return fail("EOF while parsing a value");
    if (c != static_cast<unsigned char>(word[i])) return fail("expected ident");
    advance();
  }
  return true;
}

bool kind_of(int c, Kind& kind) {
  switch (c) {
    case '{':
      kind = Kind::Object;
      return true;
    case '[':
      kind = Kind::Array;
      return true;
    case '"':
      kind = Kind::String;
      return true;
    case 't':
    case 'f':
      kind = Kind::Bool;
      return true;
    case 'n':
      kind = Kind::Null;
      return true;
    default:
      if (c == '-' || is_digit(c)) {
        kind = Kind::Number;
        return true;
      }
      return false;
  }
}

bool check_depth(Lexer& lex, int depth) {
  if (depth >= kMaxDepth) return lex.fail("recursion limit exceeded");
  return true;
}

}  // namespace hv::json::detail
