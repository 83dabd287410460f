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
#include "state/app_state.h"
#include "state/pair_attempts.h"
#include "state/persist_config_async.h"
#include "state/phones.h"
#include "state/state_inner.h"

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

LockedJudgement judge_pair_request(state::StateInner& inner, const protocol::PairRequest& request,
                                   const std::string& peer_ip, std::chrono::steady_clock::time_point now) {
  LockedJudgement judged;
  PairingOutcome& outcome = judged.outcome;
  const bool locked_out = state::is_locked_out(inner.pair_attempts, peer_ip, now);
  const auto stored = inner.trusted_tokens.find(request.device_id);
  const bool token_matches = request.auth_token && stored != inner.trusted_tokens.end() &&
                             base::constant_time_equal(*request.auth_token, stored->second);
  // An empty PIN, like none, guesses nothing: it is refused as before and spends no budget.
  const bool guesses_pin = request.pin && !request.pin->empty();
  if (token_matches) {
    state::forget_pair_failures(inner.pair_attempts, peer_ip);
    outcome.accepted = true;
    outcome.auth_token = stored->second;
  } else if (locked_out) {
    outcome.reason = std::string(kLockedOutReason);
  } else if (guesses_pin && state::pin_pause_left(inner.pin_budget, now)) {
    // The PIN is not compared. Nothing was judged, so nothing is counted, unless the phone's Google ID
    // token is checked next: that check is counted as any other.
    outcome.reason = std::string(kPinPausedReason);
    if (request.google_id_token && inner.google_account) {
      state::record_pair_failure(inner.pair_attempts, peer_ip, now);
      judged.google_subject = inner.google_account->sub;
    }
  } else if (request.pin && base::constant_time_equal(*request.pin, inner.pin)) {
    outcome.accepted = true;
    outcome.auth_token = base::random_hex_token();
    outcome.token_issued = true;
    judged.replaced_mark = state::trust_phone(inner, peer_ip, request.device_id, *outcome.auth_token);
    state::reset_pin_budget(inner.pin_budget);
  } else {
    outcome.reason = std::string(kBadCredentialsReason);
    // Counted here, under the lock that tested the lockout: a burst of concurrent guesses gets no more
    // than the limit's worth of judgements. The Google path gives the count back when it passes.
    state::record_pair_failure(inner.pair_attempts, peer_ip, now);
    if (guesses_pin && state::count_wrong_pin(inner.pin_budget, now)) {
      judged.pause_started = state::pin_pause_left(inner.pin_budget, now);
    }
    if (inner.google_account) judged.google_subject = inner.google_account->sub;
  }
  outcome.server_name = inner.device_name;
  outcome.server_device_id = inner.device_id;
  return judged;
}

boost::asio::awaitable<PairingOutcome> decide_pairing(const ControlLinkServices& services,
                                                      const protocol::PairRequest& request,
                                                      std::string peer_ip) {
  const auto& state = services.state;
  LockedJudgement judged;
  {
    auto inner = state.inner->write();
    judged = judge_pair_request(*inner, request, peer_ip, std::chrono::steady_clock::now());
    if (judged.replaced_mark && state.proven) state.proven->forget(*judged.replaced_mark);
  }
  PairingOutcome outcome = std::move(judged.outcome);
  const std::optional<std::string>& pc_subject = judged.google_subject;
  if (judged.pause_started) {
    logger()->warn("Pairing by PIN paused for {} s after {} wrong PINs",
                   std::chrono::ceil<std::chrono::seconds>(*judged.pause_started).count(),
                   state::kWrongPinBudget);
    // The connect tab shows the pause under the PIN from now on.
    state::emit_state_updated(state);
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

  // A pairing whose save fails still stands: the phone is let in now and for as long as the program runs.
  // The window's notice ("settingsUnsaved", set by the save) says that it will not be kept past a restart.
  if (outcome.token_issued) (void)co_await state::persist_config(state, *services.blocking);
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
