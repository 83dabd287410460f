#pragma once

#include <string>
#include <string_view>

namespace hv::base {

// The oldest error on OpenSSL's error queue of this thread as OpenSSL words it, or `fallback` when the
// queue is empty. The queue is cleared either way, so a stale error is never reported later.
std::string take_openssl_error(std::string_view fallback);

}  // namespace hv::base
