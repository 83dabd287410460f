/*
 * Derives an account's tag by hashing the fixed prefix plus the trimmed subject and keeping 16 hex
 * digits.
 */
#include "google_auth/account_tag.h"

#include "base/sha256.h"
#include "base/unicode.h"

namespace hv::google_auth {

std::string account_tag(std::string_view subject) {
  std::string input(kAccountTagPrefix);
  input += base::trim_white_space(subject);
  return base::sha256_hex(input).substr(0, 16);
}

}  // namespace hv::google_auth
