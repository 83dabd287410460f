// The browser sign-in: an authorization-code request with PKCE opened in the default browser, a loopback
// listener waiting for the browser to come back to "/callback", the code exchanged at the token endpoint,
// and the account stored. Also the cancel signal through which the commands and a newer sign-in end a
// sign-in that still waits for the browser.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "google_auth/client_config.h"
#include "google_auth/http_client.h"
#include "platform/url_opener.h"
#include "records/snapshot.h"
#include "state/app_state.h"

namespace boost::asio {
class thread_pool;
}

namespace hv::google_auth {

inline constexpr std::string_view kSignInTimedOut = "Quá thời gian chờ đăng nhập Google (3 phút)";
inline constexpr std::string_view kSignInCancelled = "Đã hủy đăng nhập Google";

// From the browser hand-off until a usable "/callback" request.
inline constexpr std::chrono::milliseconds kSignInTimeout{180'000};
// To read one request once it was accepted (for the whole request, not per read).
inline constexpr std::chrono::milliseconds kLoopbackReadTimeout{5'000};
// Reading one request stops once this many bytes or more are buffered.
inline constexpr std::size_t kLoopbackMaxRequestBytes = 32'768;
inline constexpr std::size_t kLoopbackReadChunkBytes = 4'096;

// Time limits and sizes of one sign-in; tests shorten them.
struct SignInSettings {
  std::chrono::milliseconds timeout = kSignInTimeout;
  std::chrono::milliseconds read_timeout = kLoopbackReadTimeout;
  std::size_t max_request_bytes = kLoopbackMaxRequestBytes;
  std::size_t read_chunk_bytes = kLoopbackReadChunkBytes;
};

// The sending side of a sign-in's one-shot cancel signal. Firing it, or dropping it unfired, ends that
// sign-in's wait for the browser. Move-only; fires at most once.
class CancelSender {
 public:
  CancelSender() = default;
  CancelSender(std::uint64_t owner, std::function<void()> fire) : owner_(owner), fire_(std::move(fire)) {}
  CancelSender(CancelSender&& other) noexcept
      : owner_(other.owner_), fire_(std::exchange(other.fire_, nullptr)) {}
  CancelSender& operator=(CancelSender&& other) noexcept;
  ~CancelSender() { fire(); }

  void fire();
  explicit operator bool() const { return fire_ != nullptr; }
  std::uint64_t owner() const { return owner_; }  // the generation of the sign-in that waits on it

 private:
  std::uint64_t owner_ = 0;
  std::function<void()> fire_;
};

// What the program keeps of sign-ins between them: the generation counter and the slot of the waiting
// sign-in's cancel sender. Made once by the program.
class SignIn {
 public:
  // Increments the counter (a sign-in starting, a cancel, a sign-out) and answers the new value.
  std::uint64_t advance_generation() { return sign_in_generation_.fetch_add(1) + 1; }
  std::uint64_t sign_in_generation() const { return sign_in_generation_.load(); }

  // Takes the sender out of the slot, if any, and fires it.
  void cancel_pending();

  // Puts a waiting sign-in's sender into the slot, dropping (so firing) the one left there. When the
  // counter has already moved past the sender's sign-in, that sign-in was superseded before it could be
  // reached: its own sender is dropped instead, so it ends at once.
  void put_cancel(CancelSender sender);

  // Takes the sender out of the slot only when it is `owner`'s, so a sign-in that ends never cancels a
  // newer one.
  void withdraw_cancel(std::uint64_t owner);

 private:
  std::atomic<std::uint64_t> sign_in_generation_{0};
  std::mutex mutex_;             // guards the slot, held only to take or put the sender
  CancelSender sign_in_cancel_;  // the waiting sign-in's sender, if any
};

// Fires the pending sign-in's cancel signal, if there is one.
void cancel_pending_sign_in(SignIn& sign_in);

// What a sign-in and the sign-in commands work with. The program makes this once; every pointer outlives
// the sign-ins.
struct SignInServices {
  state::AppState state;
  SignIn* sign_in = nullptr;
  SharedHttpClient* http = nullptr;
  IdentityProviderEndpoints endpoints;
  base::EnvLookup env = base::process_env;
  platform::UrlOpener* url_opener = nullptr;
  // The browser opener, the token exchange and settings saves run here.
  boost::asio::thread_pool* blocking = nullptr;
  // Makes discovery announce the account tag at once.
  std::function<void()> announce_now;
  std::function<void()> show_main_window;
  SignInSettings settings;
};

using SignInResult = std::expected<records::AppStateSnapshot, std::string>;

// The whole sign-in: the snapshot once the account is stored, or the failure text. Without a configured
// desktop client it fails at once and changes nothing.
boost::asio::awaitable<SignInResult> google_sign_in(std::shared_ptr<const SignInServices> services);

// ---- The loopback callback, as plain functions of the bytes the browser sends ----

// One result page.
struct ResultPage {
  std::string_view status;  // the status line's text, "400 Bad Request"
  std::string_view title;
  std::string_view message;
  std::string_view colour;
};

inline constexpr ResultPage kBrowserErrorPage{
    "400 Bad Request", "Đăng nhập Google chưa hoàn tất",
    "Bạn đã hủy hoặc từ chối quyền đăng nhập. Bạn có thể đóng tab này.", "#f87171"};
inline constexpr ResultPage kStateMismatchPage{
    "400 Bad Request", "Phiên đăng nhập không hợp lệ",
    "Mã xác thực state không khớp. Hãy hoàn tất trên tab đăng nhập Google hiện tại.", "#f87171"};
inline constexpr ResultPage kNoCodePage{"400 Bad Request", "Thiếu mã xác thực",
                                        "Không nhận được authorization code từ Google.", "#f87171"};
inline constexpr ResultPage kSuccessPage{
    "200 OK", "Đăng nhập Halvorantis thành công!",
    "PC này đã liên kết tài khoản Google. Bạn có thể đóng tab trình duyệt này và quay lại ứng dụng "
    "Halvorantis.",
    "#4ade80"};

inline constexpr std::string_view kLoopbackNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// The full HTTP response of a result page. Title and message are put in as they are.
std::string loopback_html_response(std::string_view status, std::string_view title, std::string_view message,
                                   std::string_view colour);
std::string loopback_html_response(const ResultPage& page);

// `text` with the five HTML-special characters written as entities.
std::string html_escape(std::string_view text);

// The request target of a request's bytes: the second white-space-separated piece of its first line (read
// as UTF-8, invalid sequences replaced); empty when there is none.
std::string loopback_request_target(std::string_view request);

struct CallbackQuery {
  bool is_callback = false;  // false: the request gets the 404 reply
  std::map<std::string, std::string> query;
};

// Whether the target is the callback ("/callback" at its start), and its parsed query.
CallbackQuery parse_callback_target(std::string_view target);

// What one callback request does to the sign-in. The state is checked first, so a request that does not
// carry the state of this sign-in can neither end it nor report an error to it.
struct CallbackDecision {
  enum class Kind { StateMismatch, ProviderError, NoCode, Code } kind = Kind::StateMismatch;
  std::string value;  // the "error" parameter, or the code
};

CallbackDecision decide_callback(const std::map<std::string, std::string>& query, std::string_view own_state);

}  // namespace hv::google_auth
