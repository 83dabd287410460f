// The account tag: what the discovery beacon carries in place of the signed-in Google account.
#pragma once

#include <string>
#include <string_view>

namespace hv::google_auth {

// Salt put in front of the subject before hashing. The phone app forms the tag of its own account with
// the same prefix to compare it with ours, so this value must stay equal to the phone app's; it is not a
// secret.
inline constexpr std::string_view kAccountTagPrefix = "hv-account-tag:";
static_assert(kAccountTagPrefix.size() == 15);

// First 16 lower-case hex digits of SHA-256(prefix + subject), the subject trimmed of white space.
std::string account_tag(std::string_view subject);

}  // namespace hv::google_auth
