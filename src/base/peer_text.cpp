/*
 * Renders peers and outside text for log lines. log_text walks the text one step at a time: either
 * one ASCII byte, one whole well-formed UTF-8 sequence, or one stray byte, escaping only what
 * could break a line or drive a terminal.
 */
#include "base/peer_text.h"

#include <fmt/format.h>

#include "base/utf8.h"

namespace hv::base {

std::string peer_text(const boost::asio::ip::tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  // IPv6 addresses contain colons, so the brackets keep the port's colon apart from the address.
  if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), endpoint.port());
  return fmt::format("{}:{}", address.to_string(), endpoint.port());
}

std::string log_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text[0]);
    if (byte >= 0x80) {
      const std::size_t n = well_formed_prefix_length(text);
      // A zero length means no well-formed sequence starts here, so only this byte is escaped and
      // the scan resumes at the next one.
      if (n == 0) {
        out += fmt::format("\\x{:02x}", byte);
        text.remove_prefix(1);
        continue;
      }
      const auto second = static_cast<unsigned char>(text[1]);
      const bool c1 = byte == 0xC2 && second < 0xA0;
      const bool separator =
          n == 3 && byte == 0xE2 && second == 0x80 && (text[2] == '\xA8' || text[2] == '\xA9');
      if (c1) {
        out += fmt::format("\\u{:04x}", second);
      } else if (separator) {
        out += text[2] == '\xA8' ? "\\u2028" : "\\u2029";
      } else {
        out.append(text.substr(0, n));
      }
      text.remove_prefix(n);
      continue;
    }
    if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      // For example ESC (0x1B) becomes "\x1b".
      out += fmt::format("\\x{:02x}", byte);
    } else {
      out.push_back(static_cast<char>(byte));
    }
    text.remove_prefix(1);
  }
  return out;
}

}  // namespace hv::base
