// The two OpenSSL services the sign-in primitives use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace hv::google_auth::detail {

std::array<uint8_t, 32> sha256(std::string_view bytes);

// Fills `out` from the system's cryptographically secure generator. A generator that fails is treated
// as fatal: handing out predictable PKCE verifiers or state values would be worse than stopping.
void secure_random(std::span<uint8_t> out);

}  // namespace hv::google_auth::detail
