#include "transfer/windows_path.h"

#include <algorithm>
#include <array>
#include <string>

#include "base/unicode.h"

namespace hv::transfer {
namespace {

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
           return up(x) == up(y);
         });
}

// Splits off the component at the front of `rest`; `rest` continues after its separator.
std::string_view take_component(std::string_view& rest) {
  const auto slash = rest.find('/');
  const std::string_view component = rest.substr(0, slash);
  rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
  return component;
}

// What follows any prefix: the root (if any) and the components.
std::string_view skip_prefix(std::string_view path) {
  if (path.starts_with("//")) {
    std::string_view rest = path.substr(2);
    if (rest.starts_with("?/")) {  // verbatim: "//?/C:", "//?/Volume{...}", "//?/UNC/server/share"
      rest.remove_prefix(2);
      if (equals_ascii_nocase(take_component(rest), "UNC")) {
        take_component(rest);
        take_component(rest);
      }
      return rest;
    }
    if (rest.starts_with("./")) {  // device namespace: "//./COM1", "//./C:"
      rest.remove_prefix(2);
      take_component(rest);
      return rest;
    }
    std::string_view after_share = rest;
    const std::string_view server = take_component(after_share);
    const std::string_view share = take_component(after_share);
    if (!server.empty() && !share.empty()) return after_share;
    return path;  // not a share: just a rooted path
  }
  if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') return path.substr(2);
  return path;
}

}  // namespace

std::vector<std::string_view> windows_name_components(std::string_view path) {
  std::vector<std::string_view> names;
  std::string_view rest = skip_prefix(path);
  while (!rest.empty()) {
    const std::string_view component = take_component(rest);
    if (component.empty() || component == "." || component == "..") continue;
    names.push_back(component);
  }
  return names;
}

bool is_reserved_device_name(std::string_view component) {
  // Upper-casing is ASCII-only on purpose: no other character upper-cases into the letters of these names.
  const std::string_view stem = base::trim_white_space(component.substr(0, component.find('.')));
  static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  for (std::string_view name : kPlain) {
    if (equals_ascii_nocase(stem, name)) return true;
  }
  if (stem.size() == 4 && stem[3] >= '1' && stem[3] <= '9') {
    const std::string_view head = stem.substr(0, 3);
    return equals_ascii_nocase(head, "COM") || equals_ascii_nocase(head, "LPT");
  }
  return false;
}

}  // namespace hv::transfer
