/*
 * Decides whether a request may open a window connection, from its target, Host and Origin.
 * Helpers split the target at its first "?", find one query parameter while refusing duplicates,
 * and compare texts through CRYPTO_memcmp. admit_window runs its checks in a fixed order: Host,
 * Origin, path, token, label. So wants_key is set only when the first three passed and the token
 * alone failed, and an unknown label is reported only once the token matched.
 */
#include "host/browser_gate.h"

#include <openssl/crypto.h>

namespace hv::host {

std::string_view target_path(std::string_view target) {
  return target.substr(0, target.find('?'));
}

std::optional<std::string_view> query_value(std::string_view target, std::string_view name) {
  std::size_t start = target.find('?');
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(start + 1);
  std::optional<std::string_view> found;
  while (true) {
    std::size_t end = query.find('&');
    std::string_view pair = query.substr(0, end);
    std::size_t eq = pair.find('=');
    // A name met a second time returns nothing at once, so "token=x&token=y" reads as absent. A
    // pair without "=", such as "&token&", gives an empty value.
    if (pair.substr(0, eq) == name) {
      if (found) return std::nullopt;
      found = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    }
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return found;
}

bool same_secret(std::string_view a, std::string_view b) {
  // Different lengths return false before any byte is compared; equal lengths are compared in
  // full.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool BrowserGate::host_allowed(std::optional<std::string_view> host_field) const {
  return host_field && *host_field == host;
}

std::expected<std::string, WindowRefusal> BrowserGate::admit_window(
    std::string_view target, std::optional<std::string_view> host_field,
    std::optional<std::string_view> origin_field) const {
  auto refused = [](std::string_view reason, bool wants_key = false) {
    return std::unexpected(WindowRefusal{reason, wants_key});
  };
  if (!host_allowed(host_field)) return refused("wrong Host");
  if (!origin_field || !same_secret(*origin_field, origin)) return refused("wrong or missing Origin");
  if (target_path(target) != "/ipc") return refused("not the window address");
  std::optional<std::string_view> token_value = query_value(target, "token");
  if (!token_value || !same_secret(*token_value, token)) {
    return refused("wrong or missing token", /*wants_key=*/true);
  }
  std::optional<std::string_view> label = query_value(target, "window");
  if (!label || (*label != "main" && *label != "dropzone")) return refused("unknown window label");
  return std::string(*label);
}

}  // namespace hv::host
