#include "base/base64.h"

#include <fmt/format.h>

#include <array>
#include <bit>
#include <climits>
#include <cstring>

namespace hv::base {

namespace {

constexpr std::string_view kLettersAndDigits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Each 12-bit value written as its two characters; a group of three bytes is two lookups.
using PairTable = std::array<std::array<char, 2>, 4096>;

constexpr PairTable make_pair_table(Base64Form form) {
  std::array<char, 64> alphabet{};
  for (std::size_t i = 0; i < kLettersAndDigits.size(); ++i) alphabet[i] = kLettersAndDigits[i];
  alphabet[62] = form.symbol62;
  alphabet[63] = form.symbol63;
  PairTable table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = {alphabet[i >> 6], alphabet[i & 63]};
  return table;
}

constexpr PairTable kStandardPairs = make_pair_table(kBase64Standard);
constexpr PairTable kUrlPairs = make_pair_table(kBase64Url);

// The pairs of `form`'s alphabet: only the two forms above exist.
const PairTable& pair_table(Base64Form form) {
  return form.symbol62 == kBase64Url.symbol62 && form.symbol63 == kBase64Url.symbol63 ? kUrlPairs
                                                                                      : kStandardPairs;
}

// The eight bytes at p, the first most significant, read with one load.
std::uint64_t load_big_endian64(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
  return v;
}

// The value of each byte in `form`'s alphabet, -1 for a byte outside it. Padding is not a symbol.
using SymbolValues = std::array<std::int8_t, 256>;

SymbolValues symbol_values(Base64Form form) {
  SymbolValues values;
  values.fill(-1);
  for (std::size_t i = 0; i < kLettersAndDigits.size(); ++i) {
    values[static_cast<unsigned char>(kLettersAndDigits[i])] = static_cast<std::int8_t>(i);
  }
  values[static_cast<unsigned char>(form.symbol62)] = 62;
  values[static_cast<unsigned char>(form.symbol63)] = 63;
  return values;
}

// The offset of the first byte of `text` outside the alphabet, or npos.
std::size_t first_foreign(std::string_view text, const SymbolValues& values) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (values[static_cast<unsigned char>(text[i])] < 0) return i;
  }
  return std::string_view::npos;
}

// Decodes `symbols` (all of the alphabet, no padding, a length that does not leave one character alone in
// the last group) to `out`. Answers whether the low bits the last character carries beyond the last whole
// byte are zero.
bool decode_symbols(std::string_view symbols, const SymbolValues& values, unsigned char* out) {
  const auto value = [&](std::size_t i) {
    return static_cast<std::uint32_t>(values[static_cast<unsigned char>(symbols[i])]);
  };
  std::size_t i = 0;
  for (; symbols.size() - i >= 4; i += 4) {
    const std::uint32_t v = value(i) << 18 | value(i + 1) << 12 | value(i + 2) << 6 | value(i + 3);
    out[0] = static_cast<unsigned char>(v >> 16);
    out[1] = static_cast<unsigned char>(v >> 8);
    out[2] = static_cast<unsigned char>(v);
    out += 3;
  }
  switch (symbols.size() - i) {
    case 2:
      out[0] = static_cast<unsigned char>((value(i) << 2) | (value(i + 1) >> 4));
      return (value(i + 1) & 0xF) == 0;
    case 3: {
      const std::uint32_t v = value(i) << 12 | value(i + 1) << 6 | value(i + 2);
      out[0] = static_cast<unsigned char>(v >> 10);
      out[1] = static_cast<unsigned char>(v >> 2);
      return (v & 0x3) == 0;
    }
    default:
      return true;
  }
}

}  // namespace

std::size_t base64_encode_to(std::span<const unsigned char> bytes, char* out, Base64Form form) {
  const PairTable& pairs = pair_table(form);
  const auto put_pair = [&pairs](char* o, std::uint32_t twelve_bits) {
    std::memcpy(o, pairs[twelve_bits].data(), 2);
  };
  char* o = out;
  const unsigned char* p = bytes.data();
  const unsigned char* const end = p + bytes.size();
  // Two groups from one eight-byte read while eight bytes are left, then the last whole groups one by one.
  for (; end - p >= 8; p += 6, o += 8) {
    const std::uint64_t v = load_big_endian64(p);
    put_pair(o, static_cast<std::uint32_t>(v >> 52));
    put_pair(o + 2, static_cast<std::uint32_t>(v >> 40) & 0xFFF);
    put_pair(o + 4, static_cast<std::uint32_t>(v >> 28) & 0xFFF);
    put_pair(o + 6, static_cast<std::uint32_t>(v >> 16) & 0xFFF);
  }
  for (; end - p >= 3; p += 3, o += 4) {
    const std::uint32_t v = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
    put_pair(o, v >> 12);
    put_pair(o + 2, v & 0xFFF);
  }
  const std::size_t rest = static_cast<std::size_t>(end - p);
  if (rest != 0) {
    // The missing bytes count as zeros; the characters they alone would make are left out or padded.
    const std::uint32_t v = std::uint32_t{p[0]} << 16 | (rest == 2 ? std::uint32_t{p[1]} << 8 : 0);
    put_pair(o, v >> 12);
    o += 2;
    if (rest == 2) *o++ = pairs[v & 0xFFF][0];
    if (form.padded) {
      if (rest == 1) *o++ = '=';
      *o++ = '=';
    }
  }
  *o = '\0';
  return static_cast<std::size_t>(o - out);
}

void base64_append(std::span<const unsigned char> bytes, std::string& out, Base64Form form) {
  const std::size_t old = out.size();
  // No zero-filling of the room first: the encoder writes every character of it.
  out.resize_and_overwrite(old + base64_encoded_size(bytes.size(), form) + 1, [&](char* text, std::size_t) {
    return old + base64_encode_to(bytes, text + old, form);
  });
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  std::string out;
  base64_append(bytes, out);
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected(std::string("Invalid Base64 length"));
  if (text.size() > INT_MAX) return std::unexpected(std::string("Base64 text too long"));
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  const std::string_view symbols = text.substr(0, text.size() - padding);
  const SymbolValues values = symbol_values(kBase64Standard);
  if (const std::size_t i = first_foreign(symbols, values); i != std::string_view::npos) {
    return std::unexpected("Invalid Base64 symbol at offset " + std::to_string(i));
  }
  // Bits beyond the last whole byte are let through, as they always were.
  std::vector<std::uint8_t> out(symbols.size() * 3 / 4);
  decode_symbols(symbols, values, out.data());
  return out;
}

std::string encode_base64url(std::string_view bytes) {
  std::string out;
  base64_append({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}, out, kBase64Url);
  return out;
}

std::expected<std::string, std::string> decode_base64url(std::string_view text) {
  const SymbolValues values = symbol_values(kBase64Url);
  if (const std::size_t i = first_foreign(text, values); i != std::string_view::npos) {
    if (text[i] == '=') return std::unexpected(fmt::format("padding is not allowed (offset {})", i));
    return std::unexpected(fmt::format("invalid symbol {} at offset {}",
                                       static_cast<unsigned>(static_cast<std::uint8_t>(text[i])), i));
  }
  if (text.size() % 4 == 1) return std::unexpected(std::string("invalid input length"));
  std::string out(text.size() * 3 / 4, '\0');
  if (!decode_symbols(text, values, reinterpret_cast<unsigned char*>(out.data()))) {
    const std::size_t last = text.size() - 1;
    return std::unexpected(fmt::format("invalid last symbol {} at offset {}",
                                       static_cast<unsigned>(static_cast<std::uint8_t>(text[last])), last));
  }
  return out;
}

}  // namespace hv::base
