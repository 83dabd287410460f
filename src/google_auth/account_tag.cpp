#include "google_auth/account_tag.h"

#include "google_auth/crypto.h"
#include "google_auth/utf8_text.h"

namespace hv::google_auth {

std::string account_tag(std::string_view subject) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string input(kAccountTagPrefix);
  input += trim_unicode_space(subject);
  const auto digest = detail::sha256(input);
  std::string tag;
  tag.reserve(16);
  for (size_t i = 0; i < 8; ++i) {
    tag += kHex[digest[i] >> 4];
    tag += kHex[digest[i] & 0x0F];
  }
  return tag;
}

}  // namespace hv::google_auth
