#include "usb/adb_devices.h"

#include <cstddef>

#include "base/utf8.h"

namespace hv::usb {
namespace {

bool is_white_space(char32_t c) {
  // The Unicode White_Space property, which is a fixed set.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The length of the white-space character at the start of `text`, or 0 when it starts with another one.
// Anything that is not a white-space character, ill-formed bytes included, belongs to a token.
std::size_t white_space_length(std::string_view text) {
  if (text.empty()) return 0;
  const base::Utf8Char c = base::utf8_char_at(text, 0);
  return c.well_formed && is_white_space(c.code_point) ? c.length : 0;
}

// The first two tokens of `line`; the second is empty when there is none.
std::pair<std::string_view, std::string_view> first_two_tokens(std::string_view line) {
  std::string_view tokens[2];
  std::size_t found = 0;
  std::size_t i = 0;
  while (i < line.size() && found < 2) {
    if (std::size_t ws = white_space_length(line.substr(i)); ws > 0) {
      i += ws;
      continue;
    }
    std::size_t start = i;
    while (i < line.size() && white_space_length(line.substr(i)) == 0) ++i;
    tokens[found++] = line.substr(start, i - start);
  }
  return {tokens[0], tokens[1]};
}

}  // namespace

std::optional<std::string> parse_adb_device_line(std::string_view line) {
  auto [serial, state] = first_two_tokens(line);
  if (state != "device") return std::nullopt;
  return std::string(serial);
}

std::vector<std::string> parse_adb_device_list(std::string_view output) {
  std::vector<std::string> serials;
  bool header = true;
  while (!output.empty()) {
    std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view{} : output.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (header) {
      header = false;
      continue;
    }
    if (auto serial = parse_adb_device_line(line)) serials.push_back(std::move(*serial));
  }
  return serials;
}

}  // namespace hv::usb
