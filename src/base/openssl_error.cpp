/*
 * Turns OpenSSL's per-thread error queue into one message and empties the queue.
 */
#include "base/openssl_error.h"

#include <openssl/err.h>

#include <array>

namespace hv::base {

std::string take_openssl_error(std::string_view fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  // ERR_error_string_n truncates to the buffer and null-terminates it.
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  return std::string(text.data());
}

}  // namespace hv::base
