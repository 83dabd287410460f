#include "server/pairing.h"

#include <fmt/format.h>

#include "base/blocking.h"
#include "base/clock.h"
#include "base/constant_time.h"
#include "base/peer_text.h"
#include "base/random.h"
#include "base/unicode.h"
#include "google_auth/id_token_check.h"
#include "server/logger.h"
#include "state/pair_attempts.h"
#include "state/persist_config_async.h"
#include "state/phones.h"

namespace hv::server {

std::string truncate_chars(std::string_view text, std::size_t n) {
  return std::string(base::truncate_chars(base::trim_white_space(text), n));
}

std::optional<std::string> non_blank_trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = base::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

protocol::PairRequest shorten_pair_request(protocol::PairRequest request) {
  request.device_id = truncate_chars(request.device_id, kDeviceIdChars);
  request.device_name = truncate_chars(request.device_name, kDeviceNameChars);
  if (request.device_name.empty()) request.device_name = "Android";
  request.platform = truncate_chars(request.platform, kPlatformChars);
  request.google_id_token = non_blank_trimmed(request.google_id_token);
  return request;
}

boost::asio::awaitable<PairingOutcome> decide_pairing(const ControlLinkServices& services,
                                                      const protocol::PairRequest& request,
                                                      std::string peer_ip) {
  const auto& state = services.state;
  PairingOutcome outcome;
  std::optional<std::string> pc_subject;
  {
    auto inner = state.inner->write();
    const auto now = std::chrono::steady_clock::now();
    const bool locked_out = state::is_locked_out(inner->pair_attempts, peer_ip, now);
    const auto stored = inner->trusted_tokens.find(request.device_id);
    const bool token_matches = request.auth_token && stored != inner->trusted_tokens.end() &&
                               base::constant_time_equal(*request.auth_token, stored->second);
    if (token_matches) {
      state::forget_pair_failures(inner->pair_attempts, peer_ip);
      outcome.accepted = true;
      outcome.auth_token = stored->second;
    } else if (locked_out) {
      outcome.reason = std::string(kLockedOutReason);
    } else if (request.pin && base::constant_time_equal(*request.pin, inner->pin)) {
      outcome.accepted = true;
      outcome.auth_token = base::random_hex_token();
      outcome.token_issued = true;
      state::trust_phone(*inner, peer_ip, request.device_id, *outcome.auth_token);
    } else {
      outcome.reason = std::string(kBadCredentialsReason);
      // Counted here, under the lock that tested the lockout: a burst of concurrent guesses gets no more
      // than the limit's worth of judgements. The Google path below gives the count back when it passes.
      state::record_pair_failure(inner->pair_attempts, peer_ip, now);
      if (inner->google_account) pc_subject = inner->google_account->sub;
    }
    outcome.server_name = inner->device_name;
    outcome.server_device_id = inner->device_id;
  }

  if (!outcome.accepted && pc_subject && request.google_id_token) {
    google_auth::IdTokenCheckContext context;
    context.http = services.http;
    context.endpoints = services.endpoints;
    context.audiences = google_auth::accepted_audiences(services.env);
    auto verified = co_await base::run_blocking(*services.blocking, [&] {
      return google_auth::verify_phone_id_token(*request.google_id_token, *pc_subject, context);
    });
    if (verified) {
      logger()->info("Auto-paired device '{}' via verified Google account ({})",
                     base::log_text(request.device_name), base::log_text(verified->email));
      outcome.accepted = true;
      outcome.reason.reset();
      outcome.auth_token = base::random_hex_token();
      outcome.token_issued = true;
      state::trust_phone(state, peer_ip, request.device_id, *outcome.auth_token);
    } else {
      logger()->warn("Google auto-pair rejected for '{}' ({}): {}", base::log_text(request.device_name),
                     peer_ip, base::log_text(verified.error()));
      outcome.reason = fmt::format("Xác thực Google thất bại: {}", verified.error());
    }
  }

  if (outcome.token_issued) co_await state::persist_config(state, *services.blocking);
  co_return outcome;
}

protocol::PairResponse pair_response_of(const PairingOutcome& outcome) {
  protocol::PairResponse response;
  response.accepted = outcome.accepted;
  response.auth_token = outcome.auth_token;
  response.server_name = outcome.server_name;
  response.server_device_id = outcome.server_device_id;
  response.reason = outcome.reason;
  return response;
}

}  // namespace hv::server
