#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/wire_message.h"
#include "server/services.h"

namespace hv::server {

inline constexpr std::size_t kDeviceIdChars = 128;
inline constexpr std::size_t kDeviceNameChars = 128;
inline constexpr std::size_t kPlatformChars = 32;

inline constexpr std::string_view kLockedOutReason = "Nhập sai quá nhiều lần — vui lòng thử lại sau 60 giây";
inline constexpr std::string_view kBadCredentialsReason = "Mã PIN hoặc token không hợp lệ";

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

// The pairing decision for a shortened request from `peer_ip`: stored token, lockout, PIN, then the
// phone's Google ID token. A refusal is counted against the address in the same critical section that
// tested the lockout, so concurrent guesses cannot slip past it; a Google check that passes gives that
// count back. A newly issued token is saved before this returns.
boost::asio::awaitable<PairingOutcome> decide_pairing(const ControlLinkServices& services,
                                                      const protocol::PairRequest& request,
                                                      std::string peer_ip);

// The reply written from an outcome.
protocol::PairResponse pair_response_of(const PairingOutcome& outcome);

}  // namespace hv::server
