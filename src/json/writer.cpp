#include "json/writer.h"

#include "base/utf8.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <tuple>
#include <utility>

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

// The escaped form of each byte that needs one, padded to 8 bytes so that it is stored with one copy.
constexpr auto kEscapeText = [] {
  std::array<std::array<char, 8>, 0x60> t{};
  constexpr char kHex[] = "0123456789abcdef";
  for (int c = 0; c < 0x20; ++c) t[c] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
  t['\b'] = {'\\', 'b'};
  t['\t'] = {'\\', 't'};
  t['\n'] = {'\\', 'n'};
  t['\f'] = {'\\', 'f'};
  t['\r'] = {'\\', 'r'};
  t['"'] = {'\\', '"'};
  t['\\'] = {'\\', '\\'};
  return t;
}();

// Writes the escaped form of c, which needs one, and may store up to 8 bytes at d.
inline char* escape_into(char* d, unsigned char c) {
  std::memcpy(d, kEscapeText[c].data(), 8);
  return d + 1 + kEscapeExtra[c];
}

#ifdef HV_JSON_SSE2
inline __m128i load16(const char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// 0xFF in each byte of v that is a control character (unsigned v <= 0x1F exactly when max(v, 0x1F) == 0x1F).
inline __m128i control_bytes(__m128i v) {
  const __m128i max_control = _mm_set1_epi8(0x1F);
  return _mm_cmpeq_epi8(_mm_max_epu8(v, max_control), max_control);
}

// 0xFF in each byte of v that needs escaping.
inline __m128i escape_bytes(__m128i v) {
  return _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
      control_bytes(v));
}

// Bit i set when byte i of v needs escaping.
inline unsigned escape_mask(__m128i v) {
  return static_cast<unsigned>(_mm_movemask_epi8(escape_bytes(v)));
}
#endif

// Input bytes escaped per round through the staging buffer.
constexpr std::size_t kChunk = 2048;
// A round reads past its chunk by at most 15 bytes, writes at most 6 bytes per input byte, and may store a
// whole 16-byte block (or an 8-byte escape) past what it keeps; the quotes take 2 more.
constexpr std::size_t kStageSize = 6 * (kChunk + 15) + 16 + 2;

// Escapes [p, stop) into d, where the input goes on to end (stop <= end); may read on past stop up to end and
// stop up to 15 bytes later. Returns the new ends of input and output; `non_ascii` is set when a byte escaped
// or copied is beyond ASCII.
inline std::pair<const char*, char*> escape_chunk(char* d, const char* p, const char* stop,
                                                  [[maybe_unused]] const char* end, bool& non_ascii) {
#ifdef HV_JSON_SSE2
  __m128i high = _mm_setzero_si128();  // the bytes seen, or-ed: only their top bits count
  // A block with something to escape is copied in the runs between its escapes: each run is one 16-byte
  // store from the input (the input reads on past the block, so at least 32 bytes must be left).
  while (p < stop && end - p >= 32) {
    const __m128i v = load16(p);
    high = _mm_or_si128(high, v);
    unsigned m = escape_mask(v);
    if (m == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
      p += 16;
      d += 16;
      continue;
    }
    unsigned from = 0;
    do {
      const unsigned i = static_cast<unsigned>(std::countr_zero(m));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), load16(p + from));
      d = escape_into(d + (i - from), static_cast<unsigned char>(p[i]));
      from = i + 1;
      m &= m - 1;
    } while (m != 0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), load16(p + from));
    d += 16 - from;
    p += 16;
  }
  // Near the end: each step stores 16 bytes as they are and keeps those before the first byte to escape; the
  // next step starts right after that byte.
  while (p < stop && end - p >= 16) {
    const __m128i v = load16(p);
    high = _mm_or_si128(high, v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
    const unsigned m = escape_mask(v);
    if (m == 0) {
      p += 16;
      d += 16;
      continue;
    }
    const unsigned i = static_cast<unsigned>(std::countr_zero(m));
    d = escape_into(d + i, static_cast<unsigned char>(p[i]));
    p += i + 1;
  }
  if (p < stop) {
    // The last few bytes of the text (a short key or value is only that), in the same steps over a padded
    // copy.
    alignas(16) char pad[32];
    std::memset(pad, ' ', sizeof pad);
    std::memcpy(pad, p, static_cast<std::size_t>(end - p));
    const char* q = pad;
    const char* const q_end = pad + (end - p);
    while (q < q_end) {
      const __m128i v = load16(q);
      high = _mm_or_si128(high, v);  // the padding is plain ASCII
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
      const unsigned m = escape_mask(v) & ((1u << (q_end - q)) - 1);
      if (m == 0) {
        d += q_end - q;
        break;
      }
      const unsigned i = static_cast<unsigned>(std::countr_zero(m));
      d = escape_into(d + i, static_cast<unsigned char>(q[i]));
      q += i + 1;
    }
    p = end;
  }
  non_ascii = non_ascii || _mm_movemask_epi8(high) != 0;
#else
  for (; p < stop; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    non_ascii = non_ascii || c >= 0x80;
    if (kEscapeExtra[c] == 0) {
      *d++ = static_cast<char>(c);
    } else {
      d = escape_into(d, c);
    }
  }
#endif
  return {p, d};
}

// Where [from, to) stops being whole sequences: before a lead byte among its last three whose sequence runs
// on past `to`, else `to`.
const char* whole_sequences_end(const char* from, const char* to) {
  for (std::ptrdiff_t back = 1; back <= 3 && back <= to - from; ++back) {
    const auto c = static_cast<unsigned char>(to[-back]);
    if (c < 0x80) return to;
    if (c >= 0xC0) {
      const std::ptrdiff_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      return length > back ? to - back : to;
    }
  }
  return to;
}

// Text that is not well-formed UTF-8 (a file name from the disk, bytes from a device) is written with each
// ill-formed sequence replaced by U+FFFD, so that no JSON leaves the program that a reader would refuse.
// Base's whole-text check runs on the whole sequences each round has just escaped, while they are in the
// cache, and only on rounds that met a byte beyond ASCII or must finish a sequence the last one cut; a text
// found ill-formed is written again, mended.
void write_escaped(std::string& out, std::string_view s) {
  const std::size_t start = out.size();
  const char* p = s.data();
  const char* const end = p + s.size();
  if (s.size() > kChunk) {
    // A long text gets room up front for itself, its quotes, an eighth more for escapes (prose needs far
    // fewer) and the rest of the message, so that it is most often copied once into one allocation without a
    // pass to size it; a text with more to escape grows the string as it goes.
    constexpr std::size_t kHeadroom = 256;
    const std::size_t room = out.size() + s.size() + s.size() / 8 + 2 + kHeadroom;
    if (room > out.capacity()) out.reserve(room);
  }
  // Escaped text goes through a small buffer rather than straight into a resized string, which would first
  // fill the whole length with zeros.
  char stage[kStageSize];
  char* d = stage;
  *d++ = '"';
  const char* checked = p;  // the UTF-8 check has passed everything before this
  for (;;) {
    const char* stop = end - p > static_cast<std::ptrdiff_t>(kChunk) ? p + kChunk : end;
    const char* const round_start = p;
    bool non_ascii = false;
    std::tie(p, d) = escape_chunk(d, p, stop, end, non_ascii);
    // A round of plain ASCII needs no check unless the one before left a sequence for it to finish.
    if (non_ascii || checked != round_start) {
      const char* whole = p == end ? end : whole_sequences_end(checked, p);
      if (!base::is_valid_utf8(std::string_view(checked, static_cast<std::size_t>(whole - checked)))) {
        out.resize(start);
        write_escaped(out, base::to_utf8_lossy(s));
        return;
      }
      checked = whole;
    } else {
      checked = p;
    }
    if (p == end) break;
    out.append(stage, d);
    d = stage;
  }
  *d++ = '"';
  out.append(stage, d);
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
