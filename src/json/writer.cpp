#include "json/writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define HV_JSON_SSE2 1
#endif

namespace hv::json {

namespace {

// Bytes an escaped form adds: 1 for the two-character escapes, 5 for \u00XX, 0 for a plain byte.
constexpr auto kEscapeExtra = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 5;
  for (unsigned char c : {'\b', '\t', '\n', '\f', '\r', '"', '\\'}) t[c] = 1;
  return t;
}();

#ifdef HV_JSON_SSE2
// Bit i set when byte i of the 16 at p needs escaping.
inline unsigned escape_mask(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i max_control = _mm_set1_epi8(0x1F);
  // Unsigned v <= 0x1F exactly when max(v, 0x1F) == 0x1F.
  __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, max_control), max_control);
  __m128i hit = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))), control);
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

std::size_t escaped_extra(const char* p, const char* end) {
  std::size_t extra = 0;
#ifdef HV_JSON_SSE2
  for (; end - p >= 16; p += 16) {
    for (unsigned m = escape_mask(p); m != 0; m &= m - 1) {
      extra += kEscapeExtra[static_cast<unsigned char>(p[__builtin_ctz(m)])];
    }
  }
#endif
  for (; p < end; ++p) extra += kEscapeExtra[static_cast<unsigned char>(*p)];
  return extra;
}

char* escape_into(char* d, unsigned char c) {
  *d++ = '\\';
  switch (c) {
    case '"':
      *d++ = '"';
      break;
    case '\\':
      *d++ = '\\';
      break;
    case '\b':
      *d++ = 'b';
      break;
    case '\t':
      *d++ = 't';
      break;
    case '\n':
      *d++ = 'n';
      break;
    case '\f':
      *d++ = 'f';
      break;
    case '\r':
      *d++ = 'r';
      break;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      d[0] = 'u';
      d[1] = '0';
      d[2] = '0';
      d[3] = kHex[c >> 4];
      d[4] = kHex[c & 0xF];
      d += 5;
    }
  }
  return d;
}

void write_escaped(std::string& out, std::string_view s) {
  const char* const begin = s.data();
  const char* const end = begin + s.size();
  // The exact length first, so that a long text is copied once into one allocation.
  const std::size_t old = out.size();
  const std::size_t total = old + s.size() + 2 + escaped_extra(begin, end);
  // (resize rather than resize_and_overwrite, which sets a wrong length in the standard library of g++ 12)
  out.resize(total);
  {
    char* d = out.data() + old;
    *d++ = '"';
    const char* p = begin;
    // Clean blocks are copied whole; a block with something to escape goes byte by byte, which stays cheap
    // when escapes are dense (text with many line breaks or quotes).
#ifdef HV_JSON_SSE2
    for (; end - p >= 16; p += 16) {
      if (escape_mask(p) == 0) {
        std::memcpy(d, p, 16);
        d += 16;
        continue;
      }
      for (int i = 0; i < 16; ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (kEscapeExtra[c] == 0) {
          *d++ = static_cast<char>(c);
        } else {
          d = escape_into(d, c);
        }
      }
    }
#endif
    for (; p < end; ++p) {
      unsigned char c = static_cast<unsigned char>(*p);
      if (kEscapeExtra[c] == 0) {
        *d++ = static_cast<char>(c);
      } else {
        d = escape_into(d, c);
      }
    }
    *d = '"';
  }
}

}  // namespace

void Writer::newline_indent() {
  out_.push_back('\n');
  out_.append(2 * has_items_.size(), ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_items_.empty()) return;
  if (has_items_.back()) out_.push_back(',');
  has_items_.back() = true;
  if (style_ == Style::Pretty) newline_indent();
}

void Writer::open(char c) {
  before_value();
  out_.push_back(c);
  has_items_.push_back(false);
}

void Writer::close(char c) {
  bool had_items = has_items_.back();
  has_items_.pop_back();
  if (style_ == Style::Pretty && had_items) newline_indent();
  out_.push_back(c);
}

void Writer::begin_object() {
  open('{');
}
void Writer::end_object() {
  close('}');
}
void Writer::begin_array() {
  open('[');
}
void Writer::end_array() {
  close(']');
}

void Writer::key(std::string_view k) {
  if (has_items_.back()) out_.push_back(',');
  has_items_.back() = true;
  if (style_ == Style::Pretty) newline_indent();
  write_escaped(out_, k);
  if (style_ == Style::Pretty) {
    out_.append(": ", 2);
  } else {
    out_.push_back(':');
  }
  after_key_ = true;
}

void Writer::string(std::string_view text) {
  before_value();
  write_escaped(out_, text);
}

void Writer::boolean(bool b) {
  before_value();
  if (b) {
    out_.append("true", 4);
  } else {
    out_.append("false", 5);
  }
}

void Writer::null() {
  before_value();
  out_.append("null", 4);
}

void Writer::integer(std::int64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::unsigned_integer(std::uint64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::number(float f) {
  if (!std::isfinite(f)) {
    null();
    return;
  }
  before_value();
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, f);  // shortest text that reads back to f
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  std::size_t e = s.find('e');
  if (e == std::string_view::npos) {
    out_.append(s);
    return;
  }
  // The exponent without '+' or leading zeros: 1e-7, 1e20.
  out_.append(s.substr(0, e + 1));
  std::size_t i = e + 1;
  if (s[i] == '-') {
    out_.push_back('-');
    ++i;
  } else if (s[i] == '+') {
    ++i;
  }
  while (i + 1 < s.size() && s[i] == '0') ++i;
  out_.append(s.substr(i));
}

void Writer::value(const Value& v) {
  switch (v.kind()) {
    case Kind::Null:
      null();
      break;
    case Kind::Bool:
      boolean(v.as_bool());
      break;
    case Kind::Number:
      before_value();
      out_.append(v.as_number().text);
      break;
    case Kind::String:
      string(v.as_string());
      break;
    case Kind::Array:
      begin_array();
      for (const Value& e : v.as_array()) value(e);
      end_array();
      break;
    case Kind::Object:
      begin_object();
      for (const Member& m : v.as_object()) {
        key(m.key);
        value(m.value);
      }
      end_object();
      break;
  }
}

std::string to_text(const Value& v, Style style) {
  std::string out;
  Writer w(out, style);
  w.value(v);
  return out;
}

}  // namespace hv::json
