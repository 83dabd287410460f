#include "platform_linux/user_dirs.h"

#include <string>

namespace hv::platform {
namespace {

constexpr std::string_view kHome = "$HOME";

std::string_view skip_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// The folder one line gives `key`, or nothing when the line is about another key or not in a form taken.
std::optional<std::filesystem::path> folder_of_line(std::string_view line, std::string_view key,
                                                    const std::optional<std::filesystem::path>& home) {
  line = skip_blanks(line);
  if (!line.starts_with(key)) return std::nullopt;
  line = skip_blanks(line.substr(key.size()));
  if (!line.starts_with('=')) return std::nullopt;
  line = skip_blanks(line.substr(1));
  if (!line.starts_with('"')) return std::nullopt;
  line.remove_prefix(1);

  const bool under_home = line.starts_with(kHome) && (line.substr(kHome.size()).starts_with('/') ||
                                                      line.substr(kHome.size()).starts_with('"'));
  if (under_home) line.remove_prefix(kHome.size());
  std::string value;
  bool closed = false;
  while (!line.empty() && !closed) {
    const char c = line.front();
    line.remove_prefix(1);
    if (c == '\0' || c == '$' || c == '`') return std::nullopt;
    if (c == '"') {
      closed = true;
    } else if (c == '\\') {
      if (line.empty() || line.front() == '\0') return std::nullopt;
      value.push_back(line.front());
      line.remove_prefix(1);
    } else {
      value.push_back(c);
    }
  }
  if (!closed) return std::nullopt;
  for (char c : line) {
    if (c != ' ' && c != '\t' && c != '\r') return std::nullopt;
  }

  // "/a/b/" and "/a/b" are one folder; the root stays "/".
  while (value.size() > 1 && value.back() == '/') value.pop_back();
  if (under_home) {
    if (!home) return std::nullopt;
    const std::size_t start = value.find_first_not_of('/');
    if (start == std::string::npos) return *home;
    return *home / value.substr(start);
  }
  if (!value.starts_with('/')) return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

std::optional<std::filesystem::path> user_dir_from_text(std::string_view text, std::string_view key,
                                                        const std::optional<std::filesystem::path>& home) {
  std::optional<std::filesystem::path> found;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (auto folder = folder_of_line(line, key, home)) found = std::move(folder);
  }
  return found;
}

}  // namespace hv::platform
