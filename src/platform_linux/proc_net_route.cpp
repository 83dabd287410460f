#include "platform_linux/proc_net_route.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace hv::platform {
namespace {

constexpr std::uint32_t kRouteUp = 0x1;  // RTF_UP

std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t pos = 0;
  while (pos < line.size()) {
    pos = line.find_first_not_of(" \t", pos);
    if (pos == std::string_view::npos) break;
    std::size_t end = line.find_first_of(" \t", pos);
    if (end == std::string_view::npos) end = line.size();
    fields.push_back(line.substr(pos, end - pos));
    pos = end;
  }
  return fields;
}

bool parse_hex(std::string_view text, std::uint32_t& value) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return ec == std::errc{} && ptr == text.data() + text.size();
}

}  // namespace

std::vector<std::string> parse_default_route_interfaces(std::string_view table) {
  // Columns: Iface Destination Gateway Flags RefCnt Use Metric Mask ...; the first line is the header.
  std::vector<std::string> names;
  bool header = true;
  while (!table.empty()) {
    std::size_t end = table.find('\n');
    std::string_view line = table.substr(0, end);
    table = end == std::string_view::npos ? std::string_view{} : table.substr(end + 1);
    if (header) {
      header = false;
      continue;
    }
    auto fields = split_fields(line);
    if (fields.size() < 8) continue;
    std::uint32_t destination = 0, flags = 0, mask = 0;
    if (!parse_hex(fields[1], destination) || !parse_hex(fields[3], flags) || !parse_hex(fields[7], mask)) {
      continue;
    }
    if (destination != 0 || mask != 0 || (flags & kRouteUp) == 0) continue;
    std::string name(fields[0]);
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace hv::platform
