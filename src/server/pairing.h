#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/wire_message.h"
#include "server/services.h"

namespace hv::state {
struct StateInner;
}

namespace hv::server {

inline constexpr std::size_t kDeviceIdChars = 128;
inline constexpr std::size_t kDeviceNameChars = 128;
inline constexpr std::size_t kPlatformChars = 32;

inline constexpr std::string_view kLockedOutReason = "Nhập sai quá nhiều lần — vui lòng thử lại sau 60 giây";
inline constexpr std::string_view kBadCredentialsReason = "Mã PIN hoặc token không hợp lệ";
inline constexpr std::string_view kPinPausedReason =
    "Tạm khóa ghép bằng mã PIN vì có quá nhiều lần nhập sai — hãy đổi mã PIN trên máy tính";

// The trimmed text, cut after its first `n` characters (code points).
std::string truncate_chars(std::string_view text, std::size_t n);

// None when absent or blank after trimming, else the trimmed copy.
std::optional<std::string> non_blank_trimmed(const std::optional<std::string>& text);

// The request's fields as pairing uses them: ids and names trimmed and cut, a blank name "Android", a
// blank ID token none. PIN, token and transport stay as received.
protocol::PairRequest shorten_pair_request(protocol::PairRequest request);

struct PairingOutcome {
  bool accepted = false;
  std::optional<std::string> auth_token;
  std::optional<std::string> reason;
  bool token_issued = false;
  // The PC's name and id for the reply, copied under the decision's lock.
  std::string server_name;
  std::string server_device_id;
};

// What the decision's critical section makes of a request from `peer_ip` at `now`, under the state's write
// lock the caller holds: stored token, lockout, the pause of pairing by PIN, PIN. A refusal is counted
// against the address here, where the lockout was tested, and a wrong PIN against the budget all
// addresses share, where the pause was tested, so concurrent guesses slip past neither.
struct LockedJudgement {
  PairingOutcome outcome;
  // A refusal the phone's Google ID token may still turn: the PC account's subject.
  std::optional<std::string> google_subject;
  // This request's wrong PIN spent the budget: how long pairing by PIN is now paused.
  std::optional<std::chrono::steady_clock::duration> pause_started;
  // A new token replaced an earlier one of the phone: the old one's mark, whose addresses lose their
  // standing before the caller lets the lock go.
  std::optional<std::string> replaced_mark;
};
LockedJudgement judge_pair_request(state::StateInner& inner, const protocol::PairRequest& request,
                                   const std::string& peer_ip, std::chrono::steady_clock::time_point now);

// The pairing decision for a shortened request from `peer_ip`: judge_pair_request, then the phone's
// Google ID token, which no pause stops; a Google check that passes gives the address's count back. A
// newly issued token is saved before this returns.
boost::asio::awaitable<PairingOutcome> decide_pairing(const ControlLinkServices& services,
                                                      const protocol::PairRequest& request,
                                                      std::string peer_ip);

// The reply written from an outcome.
protocol::PairResponse pair_response_of(const PairingOutcome& outcome);

}  // namespace hv::server
