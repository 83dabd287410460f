/*
 * Reads the OAuth client settings through the caller's environment lookup. Both desktop values
 * share one check, and the audience list joins the desktop identifier with the extra list.
 */
#include "google_auth/client_config.h"

#include <algorithm>

#include "base/unicode.h"
#include "base/utf8.h"

namespace hv::google_auth {
namespace {

std::expected<std::string, std::string> configured_value(const base::EnvLookup& env, std::string_view name) {
  auto value = env(name);
  if (!value || !base::is_valid_utf8(*value) || base::trim_white_space(*value).empty()) {
    return std::unexpected(std::string(kClientNotConfigured));
  }
  // The untrimmed value is returned; trimming only decides whether the value is blank.
  return std::move(*value);
}

}  // namespace

std::expected<std::string, std::string> desktop_client_id(const base::EnvLookup& env) {
  return configured_value(env, kDesktopClientIdVar);
}

std::expected<std::string, std::string> desktop_client_secret(const base::EnvLookup& env) {
  return configured_value(env, kDesktopClientSecretVar);
}

std::vector<std::string> accepted_audiences(const base::EnvLookup& env) {
  std::vector<std::string> audiences;
  if (auto id = desktop_client_id(env)) audiences.push_back(std::move(*id));

  const auto extra = env(kExtraClientIdsVar);
  // Invalid UTF-8 drops the whole extra list but keeps the desktop identifier.
  if (!extra || !base::is_valid_utf8(*extra)) return audiences;
  std::string_view rest = *extra;
  // Example: desktop "d" and extra "a, b,,a" give d, a, b, because the blank piece and the second
  // a are left out.
  while (true) {
    const size_t comma = rest.find(',');
    const std::string_view piece = base::trim_white_space(rest.substr(0, comma));
    if (!piece.empty() && std::find(audiences.begin(), audiences.end(), piece) == audiences.end()) {
      audiences.emplace_back(piece);
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return audiences;
}

}  // namespace hv::google_auth
