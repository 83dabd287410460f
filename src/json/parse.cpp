#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/utf8.h"
#include "json/lexer.h"
#include "json/value.h"
#include "json/value_block.h"

// A text is parsed in two passes. The first checks it (every error, with its position, comes from there) and
// works out the size of each non-empty container and of the whole tree; the second, over text now known to
// be well-formed, builds the tree into one block of that size. Nothing grows and nothing is moved, so a
// text's peak cost is its tree and a few bytes per container.

namespace hv::json::detail {

namespace {

using VA = ValueAccess;

// What each two-byte escape stands for, by the byte after the backslash (0: none, or \u).
constexpr auto kUnescaped = [] {
  std::array<char, 256> t{};
  t['"'] = '"';
  t['\\'] = '\\';
  t['/'] = '/';
  t['b'] = '\b';
  t['f'] = '\f';
  t['n'] = '\n';
  t['r'] = '\r';
  t['t'] = '\t';
  return t;
}();

// What the first pass learns: the element count of each non-empty container in the order they open, and an
// upper bound on the bytes of the tree.
struct Plan {
  // The counts of a small text stay on the stack.
  class Counts {
   public:
    std::size_t size() const { return size_; }
    void push_back(std::uint32_t n) {
      if (size_ < kLocal) {
        local_[size_++] = n;
        return;
      }
      if (size_ == kLocal) heap_.assign(local_, local_ + kLocal);
      heap_.push_back(n);
      ++size_;
    }
    std::uint32_t& operator[](std::size_t i) { return size_ <= kLocal ? local_[i] : heap_[i]; }
    const std::uint32_t* data() const { return size_ <= kLocal ? local_ : heap_.data(); }
    void clear() {
      size_ = 0;
      heap_.clear();
    }

   private:
    static constexpr std::size_t kLocal = 32;
    std::uint32_t local_[kLocal];
    std::vector<std::uint32_t> heap_;
    std::size_t size_ = 0;
  };
  Counts counts;
  std::size_t bytes = 0;
};

// The first pass over text that is most likely well-formed: a tight check that says only whether it is.
// When it is not, the careful pass below reads it again for the error and its position, so the two must
// accept exactly the same texts.
class QuickPlan {
 public:
  QuickPlan(const char* p, const char* end, Plan& plan) : p_(p), end_(end), plan_(plan) {}

  bool value(int depth) {
    if (!skip_ws()) return false;
    switch (*p_) {
      case '{':
        return container<true>(depth);
      case '[':
        return container<false>(depth);
      case '"': {
        std::size_t raw;
        if (!string(raw)) return false;
        plan_.bytes += text_block_bound(raw);
        return true;
      }
      case 't':
        return word("true", 4);
      case 'f':
        return word("false", 5);
      case 'n':
        return word("null", 4);
      default:
        return number();
    }
  }
  const char* end_of_value() const { return p_; }

 private:
  // One compare for the usual byte, which is no white space.
  static bool is_ws(char c) {
    return static_cast<unsigned char>(c) <= ' ' && (c == ' ' || c == '\n' || c == '\t' || c == '\r');
  }
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // False at the end of the text.
  bool skip_ws() {
    while (p_ < end_ && is_ws(*p_)) ++p_;
    return p_ < end_;
  }

  bool word(const char* w, std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, w, n) != 0) return false;
    p_ += n;
    return true;
  }

  bool digits() {
    if (p_ == end_ || !is_digit(*p_)) return false;
    do ++p_;
    while (p_ < end_ && is_digit(*p_));
    return true;
  }

  bool number() {
    const char* start = p_;
    if (*p_ == '-') ++p_;
    if (p_ == end_) return false;
    if (*p_ == '0') {
      ++p_;
      if (p_ < end_ && is_digit(*p_)) return false;
    } else if (!digits()) {
      return false;
    }
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (!digits()) return false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return false;
    }
    plan_.bytes += text_block_bound(static_cast<std::size_t>(p_ - start));
    return true;
  }

  bool hex4(std::uint32_t& v) {
    if (end_ - p_ < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = *p_++;
      int d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else {
        return false;
      }
      v = v * 16 + static_cast<std::uint32_t>(d);
    }
    return true;
  }

  // At the opening quote; `raw` is the length between the quotes.
  [[gnu::always_inline]] bool string(std::size_t& raw) {
    const char* start = ++p_;
    for (;;) {
      p_ = scan_plain(p_, end_);
      if (p_ == end_) return false;
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        raw = static_cast<std::size_t>(p_ - start);
        ++p_;
        return true;
      }
      if (c == '\\') {
        if (end_ - p_ >= 2 && kUnescaped[static_cast<unsigned char>(p_[1])] != 0) {
          p_ += 2;
        } else if (!escape()) {
          return false;
        }
        continue;
      }
      if (!non_ascii()) return false;
    }
  }

  // At a backslash.
  [[gnu::noinline]] bool escape() {
    if (++p_ == end_) return false;
    switch (*p_++) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        return true;
      case 'u': {
        std::uint32_t cp;
        if (!hex4(cp) || (cp >= 0xDC00 && cp <= 0xDFFF)) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
          p_ += 2;
          std::uint32_t low;
          if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
        }
        return true;
      }
      default:
        return false;
    }
  }

  // At a control byte (refused) or the lead byte of a UTF-8 sequence.
  [[gnu::noinline]] bool non_ascii() {
    if (static_cast<unsigned char>(*p_) < 0x20) return false;
    const std::size_t n =
        utf8_length(reinterpret_cast<const unsigned char*>(p_), reinterpret_cast<const unsigned char*>(end_));
    if (n == 0) return false;
    p_ += n;
    return true;
  }

  template <bool kObject>
  bool container(int depth) {
    if (depth >= kMaxDepth) return false;
    constexpr char kClose = kObject ? '}' : ']';
    ++p_;
    if (!skip_ws()) return false;
    if (*p_ == kClose) {
      ++p_;
      return true;
    }
    const std::size_t slot = plan_.counts.size();
    plan_.counts.push_back(0);
    std::uint32_t count = 0;
    for (;;) {
      if constexpr (kObject) {
        std::size_t raw;
        if (*p_ != '"' || !string(raw)) return false;
        plan_.bytes += key_bound(raw);
        if (!skip_ws() || *p_ != ':') return false;
        ++p_;
      }
      if (!value(depth + 1)) return false;
      ++count;
      if (!skip_ws()) return false;
      const char c = *p_++;
      if (c == kClose) break;
      if (c != ',' || !skip_ws()) return false;
    }
    plan_.counts[slot] = count;
    plan_.bytes += kObject ? object_block_bound(count) : array_block_bound(count);
    return true;
  }

  const char* p_;
  const char* end_;
  Plan& plan_;
};

bool plan_value(Lexer& lex, Plan& plan, int depth);

bool plan_container(Lexer& lex, Plan& plan, int depth, char close) {
  lex.advance();
  int c = lex.skip_ws();
  if (c == close) {
    lex.advance();
    return true;
  }
  const bool object = close == '}';
  if (c == Lexer::kEnd) return lex.fail(object ? "EOF while parsing an object" : "EOF while parsing a list");
  const std::size_t slot = plan.counts.size();
  plan.counts.push_back(0);
  std::size_t count = 0;
  for (;;) {
    if (object) {
      if (c != '"') {
        if (c == Lexer::kEnd) return lex.fail("EOF while parsing a value");
        if (c == '}') return lex.fail("trailing comma");
        return lex.fail("key must be a string");
      }
      const std::size_t start = lex.offset();
      if (!lex.skip_string()) return false;
      plan.bytes += key_bound(lex.offset() - start - 2);
      c = lex.skip_ws();
      if (c != ':')
        return c == Lexer::kEnd ? lex.fail("EOF while parsing an object") : lex.fail("expected `:`");
      lex.advance();
    }
    if (!plan_value(lex, plan, depth + 1)) return false;
    ++count;
    c = lex.skip_ws();
    if (c == ',') {
      lex.advance();
      c = lex.skip_ws();
      if (!object && c == ']') return lex.fail("trailing comma");
    } else if (c == close) {
      lex.advance();
      plan.counts[slot] = static_cast<std::uint32_t>(count);
      plan.bytes += object ? object_block_bound(count) : array_block_bound(count);
      return true;
    } else if (c == Lexer::kEnd) {
      return lex.fail(object ? "EOF while parsing an object" : "EOF while parsing a list");
    } else {
      return lex.fail(object ? "expected `,` or `}`" : "expected `,` or `]`");
    }
  }
}

bool plan_value(Lexer& lex, Plan& plan, int depth) {
  int c = lex.skip_ws();
  switch (c) {
    case Lexer::kEnd:
      return lex.fail("EOF while parsing a value");
    case '{':
      return check_depth(lex, depth) && plan_container(lex, plan, depth, '}');
    case '[':
      return check_depth(lex, depth) && plan_container(lex, plan, depth, ']');
    case '"': {
      const std::size_t start = lex.offset();
      if (!lex.skip_string()) return false;
      plan.bytes += text_block_bound(lex.offset() - start - 2);
      return true;
    }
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
      if (!lex.read_number(literal, integer)) return false;
      plan.bytes += text_block_bound(literal.size());
      return true;
    }
  }
}

// ---- second pass: the text is well-formed ------------------------------------------------------------

inline bool is_ws(char c) {
  return static_cast<unsigned char>(c) <= ' ' && (c == ' ' || c == '\n' || c == '\t' || c == '\r');
}

// First '"' or '\\' at or after p (one is always there before the end of a well-formed text).
inline const char* find_quote_or_backslash(const char* p, const char* end) {
#ifdef HV_JSON_SSE2
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (*p != '"' && *p != '\\') ++p;
  return p;
}

inline std::uint32_t hex4(const char* p) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    char c = p[i];
    int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return v;
}

class Builder {
 public:
  Builder(std::string_view text, const Plan& plan, Arena& arena, Duplicates duplicates)
      : p_(text.data()),
        end_(text.data() + text.size()),
        counts_(plan.counts.data()),
        arena_(arena),
        duplicates_(duplicates) {}

  std::uint64_t value() {
    while (is_ws(*p_)) ++p_;
    switch (*p_) {
      case '{':
        return object();
      case '[':
        return array();
      case '"':
        return string();
      case 't':
        p_ += 4;
        return VA::boolean(true);
      case 'f':
        p_ += 5;
        return VA::boolean(false);
      case 'n':
        p_ += 4;
        return 0;
      default:
        return number();
    }
  }

 private:
  void skip_ws() {
    while (is_ws(*p_)) ++p_;
  }

  // Copies the bytes from p_ up to the next '"' or '\\' to `out` (advanced past them) and returns where that
  // byte stands. Sixteen bytes are copied at a time; the arena's spare room takes what is stored past the
  // end.
  const char* copy_plain(char*& out) {
    const char* p = p_;
#ifdef HV_JSON_SSE2
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    while (end_ - p >= 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
      int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
      if (mask != 0) {
        const int n = __builtin_ctz(static_cast<unsigned>(mask));
        out += n;
        return p + n;
      }
      p += 16;
      out += 16;
    }
#endif
    const char* q = find_quote_or_backslash(p, end_);
    std::memcpy(out, p, static_cast<std::size_t>(q - p));
    out += q - p;
    return q;
  }

  // Decodes the string at p_ (its opening quote) to `out`; returns the end of what was written.
  char* decode(char* out) {
    ++p_;
    for (;;) {
      const char* q = copy_plain(out);
      p_ = q + 1;
      if (*q == '"') return out;
      if (const char plain = kUnescaped[static_cast<unsigned char>(*p_)]) {
        *out++ = plain;
        ++p_;
      } else {
        out = unescape(out);
      }
    }
  }

  // At the byte after a backslash.
  [[gnu::noinline]] char* unescape(char* out) {
    char c = *p_++;
    switch (c) {
      case 'b':
        *out++ = '\b';
        break;
      case 'f':
        *out++ = '\f';
        break;
      case 'n':
        *out++ = '\n';
        break;
      case 'r':
        *out++ = '\r';
        break;
      case 't':
        *out++ = '\t';
        break;
      case 'u': {
        std::uint32_t cp = hex4(p_);
        p_ += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {  // a trailing surrogate's escape follows
          cp = base::code_point_of_surrogates(cp, hex4(p_ + 2));
          p_ += 6;
        }
        out = base::put_utf8(out, cp);
        break;
      }
      default:  // '"', '\\', '/'
        *out++ = c;
        break;
    }
    return out;
  }

  // The first pass left room for each string longer than 7 bytes in the text (and a little spare at the
  // end); shorter ones are decoded into that room too and then held in place.
  std::uint64_t string() {
    std::byte* block = arena_.take4(0);
    char* start = reinterpret_cast<char*>(block + kTextHeader);
    const std::size_t n = static_cast<std::size_t>(decode(start) - start);
    if (n <= kInlineMax) {
      arena_.give_back(block);
      return VA::inline_text_from(Kind::String, false, start, n);  // the spare room makes 8 bytes readable
    }
    VA::set_count(block, static_cast<std::uint32_t>(n));
    arena_.give_back(block);
    arena_.take4(kTextHeader + n);
    return VA::with_block(Kind::String, false, block);
  }

  std::uint64_t number() {
    const char* start = p_;
    bool integer = true;
    if (*p_ == '-') ++p_;
    while (p_ < end_) {
      char c = *p_;
      if (c >= '0' && c <= '9') {
        ++p_;
      } else if (c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-') {
        integer = false;
        ++p_;
      } else {
        break;
      }
    }
    const std::size_t n = static_cast<std::size_t>(p_ - start);
    if (n <= kInlineMax && end_ - start >= 8) return VA::inline_text_from(Kind::Number, integer, start, n);
    return VA::text(arena_, Kind::Number, integer, std::string_view(start, n));
  }

  std::uint64_t array() {
    ++p_;
    skip_ws();
    if (*p_ == ']') {
      ++p_;
      return VA::with_block(Kind::Array, false, nullptr);
    }
    const std::uint32_t n = *counts_++;
    std::byte* block = arena_.take4(kArrayHeader + n * sizeof(Value));
    VA::set_count(block, n);
    Value* items = VA::array_items(block);
    for (std::uint32_t i = 0; i < n; ++i) {
      VA::place(items + i, value());
      skip_ws();
      ++p_;  // ',' or ']'
    }
    return VA::with_block(Kind::Array, false, block);
  }

  std::uint64_t object() {
    ++p_;
    skip_ws();
    if (*p_ == '}') {
      ++p_;
      return VA::with_block(Kind::Object, false, nullptr);
    }
    const std::uint32_t n = *counts_++;
    std::byte* block = arena_.take4(kObjectHeader + n * sizeof(Member));
    Member* members = VA::object_members(block);
    for (std::uint32_t i = 0; i < n; ++i) {
      skip_ws();
      const std::uint64_t key = string();
      skip_ws();
      ++p_;  // ':'
      VA::place_member(members + i, key, value());
      skip_ws();
      ++p_;  // ',' or '}'
    }
    std::uint32_t kept = n;
    if (duplicates_ == Duplicates::LastWins) kept = keep_last(members, n);
    VA::set_count(block, kept);
    return VA::with_block(Kind::Object, false, block);
  }

  // Command arguments hold each key once: a later repeat replaces the value and keeps the first place.
  // Values in the block are moved as bits; the block owns what they point to.
  static std::uint32_t keep_last(Member* members, std::uint32_t n) {
    if (n < 2) return n;
    std::vector<bool> dropped(n, false);
    bool any = false;
    auto replace = [&](std::size_t into, std::size_t from) {
      VA::set(members[into].value, VA::bits(members[from].value));
      dropped[from] = any = true;
    };
    if (n <= 16) {
      for (std::size_t i = 1; i < n; ++i) {
        for (std::size_t j = 0; j < i; ++j) {
          if (!dropped[j] && members[j].key == members[i].key.view()) {
            replace(j, i);
            break;
          }
        }
      }
    } else {
      std::unordered_map<std::string_view, std::size_t> first;
      first.reserve(n);
      for (std::size_t i = 0; i < n; ++i) {
        auto [it, inserted] = first.emplace(members[i].key, i);
        if (!inserted) replace(it->second, i);
      }
    }
    if (!any) return n;
    std::uint32_t out = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      if (dropped[i]) continue;
      if (out != i) {
        VA::set(VA::text_of(members[out].key), VA::bits(VA::text_of(members[i].key)));
        VA::set(members[out].value, VA::bits(members[i].value));
      }
      ++out;
    }
    return out;
  }

  const char* p_;
  const char* end_;
  const std::uint32_t* counts_;
  Arena& arena_;
  Duplicates duplicates_;
};

// Room past the planned bytes for the longest string held in place, decoded before it is known to be short,
// and for the sixteen-byte stores of the string copy.
constexpr std::size_t kSpare = 32;

}  // namespace

bool parse_value(Lexer& lex, Value& out, int depth, Duplicates duplicates) {
  const std::size_t start = lex.offset();
  const std::string_view rest = lex.text().substr(start);
  Plan plan;
  QuickPlan quick(rest.data(), rest.data() + rest.size(), plan);
  if (quick.value(depth)) {
    lex.jump_to(start + static_cast<std::size_t>(quick.end_of_value() - rest.data()));
  } else {
    plan.counts.clear();
    plan.bytes = 0;
    if (!plan_value(lex, plan, depth)) return false;
  }
  const std::string_view text = lex.text().substr(start, lex.offset() - start);
  Arena arena(plan.bytes + kSpare);
  std::uint64_t b = Builder(text, plan, arena, duplicates).value();
  Value v = VA::make(b);
  if (VA::block(v) != nullptr) {
    // Every tree's first block is its root's.
    arena.release();
    VA::set(v, VA::owner(b));
  }
  out = std::move(v);
  return true;
}

bool skip_value(Lexer& lex, int depth) {
  const std::size_t start = lex.offset();
  const std::string_view rest = lex.text().substr(start);
  Plan plan;
  QuickPlan quick(rest.data(), rest.data() + rest.size(), plan);
  if (quick.value(depth)) {
    lex.jump_to(start + static_cast<std::size_t>(quick.end_of_value() - rest.data()));
    return true;
  }
  plan.counts.clear();
  return plan_value(lex, plan, depth);
}

bool quick_check_accepts(std::string_view text) {
  Plan plan;
  QuickPlan quick(text.data(), text.data() + text.size(), plan);
  if (!quick.value(0)) return false;
  Lexer lex(text);
  lex.jump_to(static_cast<std::size_t>(quick.end_of_value() - text.data()));
  return lex.skip_ws() == Lexer::kEnd;
}

bool careful_check_accepts(std::string_view text) {
  Lexer lex(text);
  Plan plan;
  return plan_value(lex, plan, 0) && lex.skip_ws() == Lexer::kEnd;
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
