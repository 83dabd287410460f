// The raw SHA-256 digest, which the PKCE challenge needs in Base64 rather than in hex.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace hv::google_auth::detail {

std::array<uint8_t, 32> sha256_digest(std::string_view bytes);

}  // namespace hv::google_auth::detail
