/*
 * Builds the program's fixed start-up description (window, policy, package data and page
 * capability) from literals and bundles it with the embedded files into one AppContext. The two
 * parsers turn the literal version and dev-server address into structured values and throw
 * std::invalid_argument on anything malformed. Capability::refusal gates only the shell's own
 * operations. served_policy rewrites the stored policy for each host and page: it first swaps the
 * IPC origin, then appends the page's script hashes.
 */
#include "app/app_context.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace hv::app {

namespace {

// A command with this prefix is one of the shell's own operations; refusal lets any other name
// through unchecked.
constexpr std::string_view kShellOperationPrefix = "plugin:";

// "1.1.0"; the constants below always parse.
SemanticVersion parse_version(std::string_view text) {
  SemanticVersion v;
  // Pointers to the three fields let one loop fill major, minor and patch in order.
  unsigned* parts[] = {&v.major, &v.minor, &v.patch};
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (std::size_t i = 0; i < 3; ++i) {
    auto [next, ec] = std::from_chars(at, end, *parts[i]);
    // The first two numbers must each be followed by a dot, so "1..0", ".1.0" or "1.1" throws, as
    // does a number too large for unsigned.
    if (ec != std::errc{} || (i < 2 && (next == end || *next != '.'))) {
      throw std::invalid_argument(fmt::format("bad version {}", text));
    }
    // Steps over the dot after major and minor; nothing is skipped after patch, so the check below
    // catches trailing text such as "1.1.0-beta".
    at = next + (i < 2 ? 1 : 0);
  }
  if (at != end) throw std::invalid_argument(fmt::format("bad version {}", text));
  return v;
}

// "http://localhost:1420/"
DevServer parse_dev_url(std::string_view text) {
  DevServer url;
  std::size_t scheme_end = text.find("://");
  // Both searches start after "://", so the scheme's own colon is never taken for the port
  // separator.
  std::size_t colon = text.find(':', scheme_end + 3);
  std::size_t slash = text.find('/', scheme_end + 3);
  if (scheme_end == std::string_view::npos || colon == std::string_view::npos || slash < colon) {
    throw std::invalid_argument(fmt::format("bad address {}", text));
  }
  url.scheme = text.substr(0, scheme_end);
  url.host = text.substr(scheme_end + 3, colon - scheme_end - 3);
  auto [next, ec] = std::from_chars(text.data() + colon + 1, text.data() + slash, url.port);
  // The port must fill the whole span between the colon and the slash; a non-digit there throws.
  if (ec != std::errc{} || next != text.data() + slash) throw std::invalid_argument("bad port");
  url.path = text.substr(slash);
  return url;
}

AppConfig app_config() {
  platform::WindowSpec main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Halvorantis";
  main.width = 980;
  main.height = 680;
  main.min_width = 820;
  main.min_height = 560;

  AppConfig config;
  config.product_name = "Halvorantis";
  config.version = parse_version("1.1.0");
  config.identifier = "com.halvorantis.desktop";
  // main_window() returns front(), so the main window must stay first in this list.
  config.windows = {main};
  // served_policy finds and edits two pieces of this text by their exact spelling: the
  // kConfigIpcOrigin value in connect-src, and "script-src 'self'". Rewording either stops that
  // rewrite.
  config.csp =
      "default-src 'self'; "
      "img-src 'self' data: blob: https://*.googleusercontent.com; "
      "style-src 'self' 'unsafe-inline'; "
      "script-src 'self'; "
      "connect-src ipc: http://ipc.localhost";
  config.dev_url = parse_dev_url("http://localhost:1420/");
  config.frontend_dist = "../dist";
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico",
                         "icons/icon.png"};
  return config;
}

PackageInfo package_info() {
  return PackageInfo{
      .name = "Halvorantis",
      .version = parse_version("1.1.0"),
      .authors = "Halvorantis",
      .description = "Halvorantis — Điều khiển, Phản chiếu H.264 60fps & Đồng bộ Android trên Windows",
      .package_name = "halvorantis",
  };
}

// Of the shell's own operations the pages use only these: event subscriptions, the drop zone hiding its
// own window, and the drag regions.
Capability page_capability() {
  // Windows and operations are checked separately, so either listed window may call any listed
  // operation.
  return Capability{
      .windows = {"main", "dropzone"},
      .operations = {"plugin:event|listen", "plugin:event|unlisten", "plugin:window|hide",
                     "plugin:window|start_dragging", "plugin:window|internal_toggle_maximize"},
  };
}

}  // namespace

std::optional<std::string> Capability::refusal(std::string_view window, std::string_view command) const {
  if (!command.starts_with(kShellOperationPrefix)) return std::nullopt;
  bool window_listed = std::ranges::find(windows, window) != windows.end();
  // Both lists must match. For example, "plugin:window|close" from "main" gets
  // "plugin:window|close not allowed on window main".
  if (window_listed && std::ranges::find(operations, command) != operations.end()) return std::nullopt;
  return fmt::format("{} not allowed on window {}", command, window);
}

AppContext build_app_context(std::span<const EmbeddedFile> files, std::span<const CspHashes> csp_hashes) {
  return AppContext{
      .config = app_config(),
      .package = package_info(),
      .capability = page_capability(),
      .assets = EmbeddedAssets{files, csp_hashes},
  };
}

std::string served_policy(const AppContext& context, std::string_view key, std::string_view ipc_sources) {
  std::string policy = context.config.csp;
  // Only the first occurrence of the IPC origin is replaced.
  if (std::size_t at = policy.find(kConfigIpcOrigin); at != std::string::npos) {
    std::size_t length = kConfigIpcOrigin.size();
    // Without sources of its own the separating blank goes too.
    if (ipc_sources.empty() && at > 0 && policy[at - 1] == ' ') {
      --at;
      ++length;
    }
    policy.replace(at, length, ipc_sources);
  }
  std::span<const std::string_view> hashes = find_csp_hashes(context.assets.csp_hashes, key);
  // A page with no hash sources is served script-src exactly as configured.
  if (!hashes.empty()) {
    constexpr std::string_view kScriptSrc = "script-src 'self'";
    std::size_t at = policy.find(kScriptSrc);
    if (at != std::string::npos) {
      std::string extra;
      for (std::string_view h : hashes) extra += fmt::format(" {}", h);
      // Each hash goes right after 'self' with a leading blank, e.g. "script-src 'self' h1 h2;
      // connect-src …".
      policy.insert(at + kScriptSrc.size(), extra);
    }
  }
  return policy;
}

}  // namespace hv::app
