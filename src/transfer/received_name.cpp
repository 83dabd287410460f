#include "transfer/received_name.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "base/path_text.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "transfer/name_length.h"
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
  const std::filesystem::path path = base::path_from_utf8(relative);
  if (static_cast<std::size_t>(std::distance(path.begin(), path.end())) != component_count) return false;
  const std::filesystem::path probe = std::filesystem::path("/") / "receive";
  return base::is_inside_folder(probe, probe / path);
}

void drop_trailing_dots_and_spaces(std::string& component) {
  component.erase(component.find_last_not_of(". ") + 1);
}

// One component as Windows and Linux both take it, or empty when nothing is left. Windows silently drops
// trailing dots and spaces, which would merge distinct names, and opens a device for a device name; Linux
// takes 255 bytes. Each mend can undo another (a cut can end the name in a space, or in front of a
// device name's trailing white space; the "_" can make it one byte too long), and two rounds settle it: a
// second "_" is never needed.
std::string safe_component(std::string_view name) {
  std::string component = sanitize_component_chars(name);
  for (int round = 0; round < 2; ++round) {
    drop_trailing_dots_and_spaces(component);
    if (component.empty()) break;
    if (is_reserved_device_name(component)) component.insert(component.begin(), '_');
    component = fit_name(component);
  }
  drop_trailing_dots_and_spaces(component);
  return component;
}

}  // namespace

std::string sanitize_component_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_code_point(text, [&](char32_t c) {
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
        base::append_utf8(out, c);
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
    std::string component = safe_component(name);
    if (!component.empty()) components.push_back(std::move(component));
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
  return receive_dir / base::path_from_utf8(sanitized_relative_path);
}

}  // namespace hv::transfer
