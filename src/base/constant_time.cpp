/*
 * Compares secrets without an early exit: lengths are checked first, then CRYPTO_memcmp, and
 * token_is_trusted runs that comparison over every stored token.
 */
#include "base/constant_time.h"

#include <openssl/crypto.h>

namespace hv::base {

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool token_is_trusted(const std::map<std::string, std::string>& trusted_tokens,
                      const std::optional<std::string>& token) {
  if (!token || token->empty()) return false;
  bool found = false;
  // Using |= rather than returning early keeps the loop scanning past a match.
  for (const auto& [device_id, stored] : trusted_tokens) found |= constant_time_equal(*token, stored);
  return found;
}

}  // namespace hv::base
