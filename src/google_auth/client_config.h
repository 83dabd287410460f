// The OAuth client values. They are settings taken from the environment, never compiled in: with no
// desktop client configured the sign-in cannot start, and no blank identifier is ever an accepted audience.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.h"

namespace hv::google_auth {

inline constexpr std::string_view kDesktopClientIdVar = "HALVORANTIS_GOOGLE_WIN_CLIENT_ID";
inline constexpr std::string_view kDesktopClientSecretVar = "HALVORANTIS_GOOGLE_WIN_CLIENT_SECRET";
inline constexpr std::string_view kExtraClientIdsVar = "HALVORANTIS_EXTRA_GOOGLE_CLIENT_IDS";

// Returned by the sign-in when the desktop client identifier or secret is not configured.
inline constexpr std::string_view kClientNotConfigured = "Chưa cấu hình ứng dụng đăng nhập Google";

// The variable's value, untrimmed, when it is set, valid UTF-8 and not blank; otherwise
// kClientNotConfigured. Read anew at every call.
std::expected<std::string, std::string> desktop_client_id(const base::EnvLookup& env);
std::expected<std::string, std::string> desktop_client_secret(const base::EnvLookup& env);

// Identifiers a phone's ID token may name as its audience: the desktop client identifier when
// configured, then each comma-separated piece of the extra-identifiers variable, trimmed, with blank
// pieces and repeats left out. Built anew at every call; empty when nothing is configured.
std::vector<std::string> accepted_audiences(const base::EnvLookup& env);

}  // namespace hv::google_auth
