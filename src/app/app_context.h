#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/embedded_files.h"
#include "platform/desktop_shell.h"

namespace hv::app {

struct SemanticVersion {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

struct DevServer {
  std::string scheme;
  std::string host;
  unsigned port = 0;
  std::string path;
};

struct AppConfig {
  std::string product_name;
  SemanticVersion version;
  std::string identifier;
  // The windows the shell builds at start, as the shell takes them; sizes are logical pixels.
  std::vector<platform::WindowSpec> windows;
  // The content security policy as written, with the shell's IPC origin `kConfigIpcOrigin`; each host
  // serves it with its own origin (served_policy).
  std::string csp;
  DevServer dev_url;  // only development builds load from it; this program always serves its own files
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// Which of the shell's own operations ("plugin:<group>|<operation>") the pages may call. The program's
// commands are not listed: every window may invoke each of them.
struct Capability {
  std::vector<std::string> windows;
  std::vector<std::string> operations;

  // Nothing when `window` may call `command`; otherwise the refusal's text, which names the operation.
  std::optional<std::string> refusal(std::string_view window, std::string_view command) const;
};

// The files both windows load, with the hash sources of their inline scripts.
struct EmbeddedAssets {
  std::span<const EmbeddedFile> files;
  std::span<const CspHashes> csp_hashes;

  std::optional<std::string> find(std::string_view key) const { return find_embedded_file(files, key); }
};

// What the shell is built from; made once per process and never changed.
struct AppContext {
  AppConfig config;
  PackageInfo package;
  Capability capability;
  EmbeddedAssets assets;

  const platform::WindowSpec& main_window() const { return config.windows.front(); }
};

inline constexpr std::string_view kConfigIpcOrigin = "http://ipc.localhost";

AppContext build_app_context(std::span<const EmbeddedFile> files, std::span<const CspHashes> csp_hashes);

// The policy a host sends with the page `key`: the configured policy with the IPC origin replaced by the
// host's own sources (space-separated; empty drops it), and script-src gaining the page's hash sources.
std::string served_policy(const AppContext& context, std::string_view key, std::string_view ipc_sources);

}  // namespace hv::app
