/*
 * Reads and writes the two X11 clipboard forms for copied files. On reading, lines are split, and
 * each URI is kept only when GLib converts it to a local file name whose host is absent or
 * "localhost". On writing, each path becomes absolute and is resolved through links when it
 * exists, then converted to a file URI. Paths that cannot be converted are dropped.
 */
#include "platform_linux/file_uri_list.h"

#include <glib.h>

#include <memory>
#include <system_error>

namespace hv::platform {
namespace {

struct GFree {
  void operator()(void* p) const { g_free(p); }
};

// The local path a file URI names; empty for anything else.
std::string local_path(std::string_view uri) {
  const std::string text(uri);
  gchar* host = nullptr;
  std::unique_ptr<gchar, GFree> path(g_filename_from_uri(text.c_str(), &host, nullptr));
  std::unique_ptr<gchar, GFree> host_owner(host);
  if (!path) return {};
  if (host != nullptr && std::string_view(host) != "localhost") return {};
  return std::string(path.get());
}

// Splits on LF and drops one trailing CR from each line. For example, "a\r\nb\n" gives {"a","b"}:
// a final newline adds no empty line, and empty text gives no lines.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string uri_of(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path real = std::filesystem::canonical(path, error);
  // canonical fails for a path that does not exist, which is then kept as given and only made
  // absolute.
  if (error) real = path;
  if (real.is_relative()) real = std::filesystem::absolute(real, error);
  std::unique_ptr<gchar, GFree> uri(g_filename_to_uri(real.c_str(), nullptr, nullptr));
  return uri ? std::string(uri.get()) : std::string();
}

}  // namespace

std::vector<std::string> read_uri_list(std::string_view text) {
  std::vector<std::string> files;
  for (const std::string& line : lines_of(text)) {
    if (line.empty() || line.front() == '#') continue;
    if (auto path = local_path(line); !path.empty()) files.push_back(std::move(path));
  }
  return files;
}

std::vector<std::string> read_gnome_copied_files(std::string_view text) {
  auto lines = lines_of(text);
  // Only the first line is checked against "copy" and "cut". Later lines that are not local file
  // URIs are skipped.
  if (lines.empty() || (lines.front() != "copy" && lines.front() != "cut")) return {};
  std::vector<std::string> files;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (auto path = local_path(lines[i]); !path.empty()) files.push_back(std::move(path));
  }
  return files;
}

std::string write_uri_list(const std::vector<std::filesystem::path>& paths) {
  std::string out;
  for (const auto& path : paths) {
    // Every URI, the last one included, ends with CRLF.
    if (auto uri = uri_of(path); !uri.empty()) out += uri + "\r\n";
  }
  return out;
}

std::string write_gnome_copied_files(const std::vector<std::filesystem::path>& paths) {
  // There is no trailing newline. An empty `paths` list yields just "copy".
  std::string out = "copy";
  for (const auto& path : paths) {
    if (auto uri = uri_of(path); !uri.empty()) out += "\n" + uri;
  }
  return out;
}

}  // namespace hv::platform
