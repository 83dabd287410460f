// The sign-in's loopback listener reads whatever a local process or web page sends it: the request target,
// its query, and what the sign-in does with it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "google_auth/sign_in.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace hv::google_auth;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string target = loopback_request_target(input);
  if (!hv::base::is_valid_utf8(target) || target.find('\n') != std::string::npos) std::abort();
  const CallbackQuery callback = parse_callback_target(target);
  if (callback.is_callback != target.starts_with("/callback")) std::abort();
  if (!callback.is_callback && !callback.query.empty()) std::abort();
  // Only the right state lets anything through, and an empty code never counts as one.
  for (const std::string_view own_state :
       {std::string_view("0123456789abcdef0123456789abcdef"), std::string_view()}) {
    const CallbackDecision decision = decide_callback(callback.query, own_state);
    const auto state = callback.query.find("state");
    const bool state_matches = state != callback.query.end() && state->second == own_state;
    if ((decision.kind != CallbackDecision::Kind::StateMismatch) != state_matches) std::abort();
    if (decision.kind == CallbackDecision::Kind::Code && decision.value.empty()) std::abort();
  }
  return 0;
}
