#include "transfer/received_name.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "base/unicode.h"
#include "transfer/path_text.h"
#include "transfer/unicode_text.h"
#include "transfer/windows_path.h"

namespace hv::transfer {
namespace {

bool is_partial_folder_name(std::string_view component) {
  // Compared through Unicode upper case, so that letters a case-insensitive file system may fold into
  // the same name (dotless i, long s) cannot reach the folder either.
  return to_upper_simple(component) == to_upper_simple(kPartialFolderName);
}

std::string join_components(const std::vector<std::string>& components) {
  std::string joined;
  for (const auto& component : components) {
    if (!joined.empty()) joined += '/';
    joined += component;
  }
  return joined;
}

// A last line of defence: the native parse of the result must be a plain relative path that stays in
// whatever folder it is joined to.
bool is_confined(std::string_view relative, std::size_t component_count) {
  const std::filesystem::path path = path_from_utf8(relative);
  if (static_cast<std::size_t>(std::distance(path.begin(), path.end())) != component_count) return false;
  const std::filesystem::path probe = std::filesystem::path("/") / "receive";
  return is_inside_folder(probe, probe / path);
}

}  // namespace

std::string sanitize_component_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_code_point(text, [&](UChar32 c) {
    if (c < 32 || (c >= 127 && c <= 159)) return;
    switch (c) {
      case '"':
      case '*':
      case ':':
      case '<':
      case '>':
      case '?':
      case '|':
        out += '_';
        return;
      default:
        append_code_point(out, c);
    }
  });
  return out;
}

std::string sanitize_relative_path(std::string_view relative_path, std::string_view file_name,
                                   std::int64_t now_ms) {
  std::string text(base::trim_white_space(relative_path).empty() ? file_name : relative_path);
  std::replace(text.begin(), text.end(), '\\', '/');

  std::vector<std::string> components;
  for (std::string_view name : windows_name_components(text)) {
    std::string component = sanitize_component_chars(name);
    // Windows silently drops trailing dots and spaces, which would merge distinct names.
    component.erase(component.find_last_not_of(". ") + 1);
    if (component.empty()) continue;
    if (is_reserved_device_name(component)) component.insert(component.begin(), '_');
    components.push_back(std::move(component));
  }

  const std::string fallback = fmt::format("file_{}", now_ms);
  if (components.empty()) return fallback;
  // A phone must never be able to plant or overwrite a partial file.
  if (is_partial_folder_name(components.front())) components.front().insert(components.front().begin(), '_');

  std::string joined = join_components(components);
  if (!is_confined(joined, components.size())) return fallback;
  return joined;
}

std::filesystem::path received_target_path(const std::filesystem::path& receive_dir,
                                           std::string_view sanitized_relative_path) {
  return receive_dir / path_from_utf8(sanitized_relative_path);
}

}  // namespace hv::transfer
