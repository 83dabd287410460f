#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "json/lexer.h"
#include "json/value.h"

namespace hv::json::detail {

namespace {

// Command arguments hold each key once: a later repeat replaces the value and keeps the first place.
void keep_last(Value::Object& members) {
  if (members.size() < 2) return;
  std::vector<bool> dropped(members.size(), false);
  bool any = false;
  if (members.size() <= 16) {
    for (std::size_t i = 1; i < members.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (!dropped[j] && members[j].key == members[i].key) {
          members[j].value = std::move(members[i].value);
          dropped[i] = any = true;
          break;
        }
      }
    }
  } else {
    // Keys are not moved during this pass, so views into them stay valid.
    std::unordered_map<std::string_view, std::size_t> first;
    first.reserve(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
      auto [it, inserted] = first.emplace(members[i].key, i);
      if (!inserted) {
        members[it->second].value = std::move(members[i].value);
        dropped[i] = any = true;
      }
    }
  }
  if (!any) return;
  std::size_t out = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (dropped[i]) continue;
    if (out != i) members[out] = std::move(members[i]);
    ++out;
  }
  members.resize(out);
}

bool parse_array(Lexer& lex, Value& out, int depth, Duplicates duplicates) {
  lex.advance();  // '['
  Value::Array items;
  int c = lex.skip_ws();
  if (c == Lexer::kEnd) return lex.fail("EOF while parsing a list");
  if (c == ']') {
    lex.advance();
    out = Value(std::move(items));
    return true;
  }
  for (;;) {
    items.emplace_back();
    if (!parse_value(lex, items.back(), depth + 1, duplicates)) return false;
    c = lex.skip_ws();
    if (c == ',') {
      lex.advance();
      if (lex.skip_ws() == ']') return lex.fail("trailing comma");
    } else if (c == ']') {
      lex.advance();
      out = Value(std::move(items));
      return true;
    } else if (c == Lexer::kEnd) {
      return lex.fail("EOF while parsing a list");
    } else {
      return lex.fail("expected `,` or `]`");
    }
  }
}

bool parse_object(Lexer& lex, Value& out, int depth, Duplicates duplicates) {
  lex.advance();  // '{'
  Value::Object members;
  int c = lex.skip_ws();
  if (c == '}') {
    lex.advance();
    out = Value(std::move(members));
    return true;
  }
  bool after_comma = false;
  for (;;) {
    if (c != '"') {
      if (c == Lexer::kEnd)
        return lex.fail(after_comma ? "EOF while parsing a value" : "EOF while parsing an object");
      if (c == '}') return lex.fail("trailing comma");
      return lex.fail("key must be a string");
    }
    after_comma = true;
    members.emplace_back();
    Member& m = members.back();
    if (!lex.read_string(m.key)) return false;
    m.key_end = lex.position();
    c = lex.skip_ws();
    if (c != ':')
      return c == Lexer::kEnd ? lex.fail("EOF while parsing an object") : lex.fail("expected `:`");
    lex.advance();
    if (!parse_value(lex, m.value, depth + 1, duplicates)) return false;
    c = lex.skip_ws();
    if (c == ',') {
      lex.advance();
      c = lex.skip_ws();
    } else if (c == '}') {
      lex.advance();
      if (duplicates == Duplicates::LastWins) keep_last(members);
      out = Value(std::move(members));
      return true;
    } else if (c == Lexer::kEnd) {
      return lex.fail("EOF while parsing an object");
    } else {
      return lex.fail("expected `,` or `}`");
    }
  }
}

bool skip_container(Lexer& lex, int depth, char close) {
  lex.advance();
  int c = lex.skip_ws();
  if (c == close) {
    lex.advance();
    return true;
  }
  const bool object = close == '}';
  if (c == Lexer::kEnd) return lex.fail(object ? "EOF while parsing an object" : "EOF while parsing a list");
  for (;;) {
    if (object) {
      if (c != '"') {
        if (c == Lexer::kEnd) return lex.fail("EOF while parsing a value");
        if (c == '}') return lex.fail("trailing comma");
        return lex.fail("key must be a string");
      }
      if (!lex.skip_string()) return false;
      c = lex.skip_ws();
      if (c != ':')
        return c == Lexer::kEnd ? lex.fail("EOF while parsing an object") : lex.fail("expected `:`");
      lex.advance();
    }
    if (!skip_value(lex, depth + 1)) return false;
    c = lex.skip_ws();
    if (c == ',') {
      lex.advance();
      c = lex.skip_ws();
      if (!object && c == ']') return lex.fail("trailing comma");
    } else if (c == close) {
      lex.advance();
      return true;
    } else if (c == Lexer::kEnd) {
      return lex.fail(object ? "EOF while parsing an object" : "EOF while parsing a list");
    } else {
      return lex.fail(object ? "expected `,` or `}`" : "expected `,` or `]`");
    }
  }
}

}  // namespace

bool parse_value(Lexer& lex, Value& out, int depth, Duplicates duplicates) {
  int c = lex.skip_ws();
  bool ok;
  switch (c) {
    case Lexer::kEnd:
      return lex.fail("EOF while parsing a value");
    case '{':
      ok = check_depth(lex, depth) && parse_object(lex, out, depth, duplicates);
      break;
    case '[':
      ok = check_depth(lex, depth) && parse_array(lex, out, depth, duplicates);
      break;
    case '"': {
      std::string s;
      ok = lex.read_string(s);
      if (ok) out = Value(std::move(s));
      break;
    }
    case 't':
    case 'f':
    case 'n': {
      Kind kind;
      bool b;
      ok = lex.read_literal(kind, b);
      if (ok) out = kind == Kind::Bool ? Value(b) : Value(nullptr);
      break;
    }
    default: {
      if (c != '-' && (c < '0' || c > '9')) return lex.fail("expected value");
      std::string_view literal;
      bool integer;
      ok = lex.read_number(literal, integer);
      if (ok) out = Value(Number{std::string(literal), integer});
      break;
    }
  }
  if (ok) out.set_end(lex.position());
  return ok;
}

bool skip_value(Lexer& lex, int depth) {
  int c = lex.skip_ws();
  switch (c) {
    case Lexer::kEnd:
      return lex.fail("EOF while parsing a value");
    case '{':
      return check_depth(lex, depth) && skip_container(lex, depth, '}');
    case '[':
      return check_depth(lex, depth) && skip_container(lex, depth, ']');
    case '"':
      return lex.skip_string();
    case 't':
    case 'f':
    case 'n': {
      Kind kind;
      bool b;
      return lex.read_literal(kind, b);
    }
    default: {
      if (c != '-' && (c < '0' || c > '9')) return lex.fail("expected value");
      std::string_view literal;
      bool integer;
      return lex.read_number(literal, integer);
    }
  }
}

}  // namespace hv::json::detail

namespace hv::json {

Result<Value> parse(std::string_view text, ParseOptions options) {
  detail::Lexer lex(text);
  Value v;
  if (!detail::parse_value(lex, v, 0, options.duplicates)) return std::unexpected(lex.error());
  if (lex.skip_ws() != detail::Lexer::kEnd) {
    lex.fail("trailing characters");
    return std::unexpected(lex.error());
  }
  return v;
}

}  // namespace hv::json
