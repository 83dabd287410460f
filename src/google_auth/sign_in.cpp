#include "google_auth/sign_in.h"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <exception>
#include <initializer_list>
#include <vector>

#include "base/clock.h"
#include "base/close_on_exec.h"
#include "base/open_url.h"
#include "base/peer_text.h"
#include "base/utf8.h"
#include "google_auth/account_tag.h"
#include "google_auth/logger.h"
#include "google_auth/loopback_reader.h"
#include "google_auth/oauth_values.h"
#include "google_auth/percent_coding.h"
#include "google_auth/provider_records.h"
#include "state/persist_config_async.h"
#include "state/settings.h"

namespace hv::google_auth {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// ---- Cancel signal ----

CancelSender& CancelSender::operator=(CancelSender&& other) noexcept {
  if (this != &other) {
    fire();
    owner_ = other.owner_;
    fire_ = std::exchange(other.fire_, nullptr);
  }
  return *this;
}

void CancelSender::fire() {
  if (auto fire = std::exchange(fire_, nullptr)) fire();
}

void SignIn::cancel_pending() {
  CancelSender taken;
  {
    std::lock_guard lock(mutex_);
    taken = std::move(sign_in_cancel_);
  }
  taken.fire();
}

void SignIn::put_cancel(CancelSender sender) {
  CancelSender dropped;  // fired once the lock is let go
  std::lock_guard lock(mutex_);
  if (sign_in_generation_.load() != sender.owner()) {
    dropped = std::move(sender);
  } else {
    dropped = std::move(sign_in_cancel_);
    sign_in_cancel_ = std::move(sender);
  }
}

void SignIn::withdraw_cancel(std::uint64_t owner) {
  CancelSender taken;
  std::lock_guard lock(mutex_);
  if (sign_in_cancel_ && sign_in_cancel_.owner() == owner) taken = std::move(sign_in_cancel_);
}

void cancel_pending_sign_in(SignIn& sign_in) {
  sign_in.cancel_pending();
}

// ---- Reading a request ----

asio::awaitable<std::string> read_loopback_request(tcp::socket& socket, const SignInSettings& settings,
                                                   Clock::time_point deadline) {
  std::string buffer;
  std::vector<char> chunk(std::max<std::size_t>(settings.read_chunk_bytes, 1));
  asio::steady_timer timer(socket.get_executor(), deadline);
  while (buffer.find("\r\n\r\n") == std::string::npos && buffer.size() < settings.max_request_bytes &&
         Clock::now() < deadline) {
    auto [order, read_error, got, timer_error] =
        co_await asio::experimental::make_parallel_group(
            socket.async_read_some(asio::buffer(chunk), asio::deferred), timer.async_wait(asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)timer_error;
    if (order[0] == 1) break;  // the time for this request is up
    buffer.append(chunk.data(), got);
    if (read_error) break;  // closed by the peer, or failed
  }
  co_return buffer;
}

namespace {

// ---- The flow ----

// What a waiting sign-in's cancel sender reaches. Touched only on the sign-in's strand.
struct CancelSignal {
  explicit CancelSignal(const asio::any_io_executor& executor) : wake(executor) {}
  asio::steady_timer wake;  // its wait ends at the deadline, or early when the signal fires
  bool fired = false;
};

std::string exception_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

template <class R, class F>
asio::awaitable<R> call(F work) {
  co_return work();
}

// Runs `work` on the blocking pool and resumes on the caller's executor; a failure of the worker itself (an
// exception) comes back as its text.
template <class R, class F>
asio::awaitable<std::expected<R, std::string>> run_on_pool(asio::thread_pool& pool, F work) {
  std::tuple<std::exception_ptr, R> outcome =
      co_await asio::co_spawn(pool, call<R>(std::move(work)), asio::as_tuple(asio::use_awaitable));
  if (std::get<0>(outcome)) co_return std::unexpected(exception_text(std::get<0>(outcome)));
  co_return std::move(std::get<1>(outcome));
}

// Writes the whole reply and closes; the browser's side of a failure is not ours to report.
asio::awaitable<void> answer_and_close(tcp::socket& socket, std::string_view reply) {
  co_await asio::async_write(socket, asio::buffer(reply), asio::as_tuple(asio::use_awaitable));
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

// `text` with every occurrence of the secrets (as they are and percent-encoded) cut out.
std::string without_secrets(std::string text, std::initializer_list<std::string_view> secrets) {
  for (std::string_view secret : secrets) {
    if (secret.empty()) continue;
    for (const std::string& form : {std::string(secret), percent_encode(secret)}) {
      for (std::size_t at = text.find(form); at != std::string::npos; at = text.find(form, at)) {
        text.replace(at, form.size(), "[redacted]");
        at += 10;
      }
    }
  }
  return text;
}

struct ExchangeInput {
  std::string code;
  std::string client_id;
  std::string client_secret;
  std::string redirect;
  std::string verifier;
  std::string oauth_state;
};

using AccountResult = std::expected<records::GoogleAccount, std::string>;

// The code exchanged for an ID token, and the account read from it. Blocking.
AccountResult exchange_code(SharedHttpClient& http, const IdentityProviderEndpoints& endpoints,
                            const ExchangeInput& in) {
  auto client = http.get();
  if (!client) return std::unexpected(client.error());
  HttpRequest request;
  request.method = "POST";
  request.url = endpoints.token_url();
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  request.body = fmt::format(
      "code={}&client_id={}&client_secret={}&redirect_uri={}&grant_type=authorization_code&code_verifier={}",
      percent_encode(in.code), percent_encode(in.client_id), percent_encode(in.client_secret),
      percent_encode(in.redirect), percent_encode(in.verifier));
  auto response = (*client)->send(request);
  if (!response) return std::unexpected(response.error());
  if (response->status < 200 || response->status > 299) {
    const std::string status = response->reason.empty()
                                   ? std::to_string(response->status)
                                   : fmt::format("{} {}", response->status, response->reason);
    logger()->warn("Google token exchange failed ({}): {}", status,
                   base::log_text(without_secrets(base::to_utf8_lossy(response->body),
                                                  {in.code, in.client_secret, in.verifier, in.oauth_state})));
    return std::unexpected(fmt::format("Đổi token Google thất bại (HTTP {})", response->status));
  }
  auto reply = read_token_exchange_response(response->body);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (!reply->id_token) return std::unexpected(std::string("Google không trả về id_token"));
  // Not verified here (signature, issuer, audience, expiry): the token comes straight from the token
  // endpoint, over TLS.
  auto claims = decode_jwt_payload(*reply->id_token);
  if (!claims) return std::unexpected(std::move(claims.error()));
  if (!claims->email || claims->email->empty()) {
    return std::unexpected(std::string("Không lấy được email từ tài khoản Google"));
  }
  records::GoogleAccount account;
  account.sub = claims->sub;
  account.email = *claims->email;
  account.name = claims->name && !claims->name->empty() ? *claims->name : *claims->email;
  account.picture = claims->picture;
  account.account_tag = account_tag(claims->sub);
  account.signed_in_at = base::now_millis();  // the refresh token is dropped, never stored
  logger()->info("Windows signed into Google account {} (tag={})", base::log_text(account.email),
                 account.account_tag);
  return account;
}

struct Callback {
  tcp::socket browser;  // held open until the exchange is over
  std::string code;
};

// Waits for the browser's usable callback: one connection at a time, handled whole, racing the deadline
// and the cancel signal.
asio::awaitable<std::expected<Callback, std::string>> wait_for_code(const SignInServices& s,
                                                                    std::uint64_t own,
                                                                    tcp::acceptor& acceptor,
                                                                    CancelSignal& signal,
                                                                    std::string_view oauth_state) {
  using Kind = CallbackDecision::Kind;
  const auto deadline = Clock::now() + s.settings.timeout;
  signal.wake.expires_at(deadline);
  for (;;) {
    if (Clock::now() >= deadline) {
      s.sign_in->withdraw_cancel(own);
      co_return std::unexpected(std::string(kSignInTimedOut));
    }
    if (signal.fired) co_return std::unexpected(std::string(kSignInCancelled));
    auto [order, accept_error, socket, wake_error] =
        co_await asio::experimental::make_parallel_group(
            base::async_accept(acceptor, acceptor.get_executor(), asio::deferred),
            signal.wake.async_wait(asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)wake_error;
    if (order[0] == 1) {
      co_return std::unexpected(std::string(signal.fired ? kSignInCancelled : kSignInTimedOut));
    }
    if (accept_error) {
      co_return std::unexpected(fmt::format("Lỗi kết nối loopback OAuth: {}", accept_error.message()));
    }

    const std::string request =
        co_await read_loopback_request(socket, s.settings, Clock::now() + s.settings.read_timeout);
    if (request.empty()) {
      boost::system::error_code ignored;
      socket.close(ignored);
      continue;
    }
    const CallbackQuery callback = parse_callback_target(loopback_request_target(request));
    if (!callback.is_callback) {
      co_await answer_and_close(socket, kLoopbackNotFound);
      continue;
    }
    CallbackDecision decision = decide_callback(callback.query, oauth_state);
    if (decision.kind == Kind::Code) co_return Callback{std::move(socket), std::move(decision.value)};
    const std::string reply = loopback_html_response(decision.kind == Kind::StateMismatch ? kStateMismatchPage
                                                     : decision.kind == Kind::NoCode      ? kNoCodePage
                                                                                     : kBrowserErrorPage);
    co_await answer_and_close(socket, reply);
    if (decision.kind == Kind::ProviderError) {
      s.sign_in->withdraw_cancel(own);
      co_return std::unexpected(fmt::format("Google OAuth trả về lỗi: {}", decision.value));
    }
  }
}

// Steps from the cancel of an older sign-in to the stored account. The listener closes when this returns.
asio::awaitable<SignInResult> attempt(std::shared_ptr<const SignInServices> s, std::uint64_t own,
                                      std::string client_id, std::string client_secret) {
  SignIn& sign_in = *s->sign_in;
  cancel_pending_sign_in(sign_in);

  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  tcp::acceptor acceptor(executor);
  const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  boost::system::error_code error;
  base::open_socket(acceptor, loopback.protocol(), error);
  if (!error) acceptor.bind(loopback, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  tcp::endpoint bound;
  if (!error) bound = acceptor.local_endpoint(error);
  if (error) co_return std::unexpected(error.message());

  ExchangeInput exchange;
  exchange.redirect = fmt::format("http://127.0.0.1:{}/callback", bound.port());
  const PkcePair pkce = new_pkce_pair();
  exchange.verifier = pkce.verifier;
  exchange.oauth_state = new_oauth_state();
  exchange.client_id = std::move(client_id);
  exchange.client_secret = std::move(client_secret);
  const std::string url = fmt::format(
      "{}?client_id={}&redirect_uri={}&response_type=code&scope={}&code_challenge={}"
      "&code_challenge_method=S256&state={}&prompt={}",
      s->endpoints.authorization_url(), percent_encode(exchange.client_id), percent_encode(exchange.redirect),
      percent_encode("openid email profile"), percent_encode(pkce.challenge),
      percent_encode(exchange.oauth_state), percent_encode("select_account"));

  auto signal = std::make_shared<CancelSignal>(executor);
  sign_in.put_cancel(CancelSender(own, [signal, executor] {
    asio::post(executor, [signal] {
      signal->fired = true;
      signal->wake.cancel();
    });
  }));
  // However this ends, its sender leaves the slot (and only its own).
  struct Withdraw {
    SignIn& sign_in;
    std::uint64_t own;
    ~Withdraw() { sign_in.withdraw_cancel(own); }
  } withdraw{sign_in, own};

  logger()->info("Opening Google OAuth sign-in in browser (loopback port {})", bound.port());
  platform::UrlOpener* opener = s->url_opener;
  // Arguments of a coroutine called inside co_await are named first: g++ 12 destroys such temporaries twice.
  auto open_browser = [opener, url] {
    base::open_url_in_browser(url, *opener);  // whether a browser came up is not looked at
    return true;
  };
  auto opened = co_await run_on_pool<bool>(*s->blocking, std::move(open_browser));
  if (!opened) co_return std::unexpected(std::move(opened.error()));

  auto callback = co_await wait_for_code(*s, own, acceptor, *signal, exchange.oauth_state);
  if (!callback) co_return std::unexpected(std::move(callback.error()));
  // From here on a cancel no longer reaches this sign-in.
  sign_in.withdraw_cancel(own);

  // The browser hears the outcome only once it is known: the code is exchanged while its request waits.
  exchange.code = std::move(callback->code);
  SharedHttpClient* http = s->http;
  const IdentityProviderEndpoints endpoints = s->endpoints;
  auto exchange_on_pool = [http, endpoints, exchange] { return exchange_code(*http, endpoints, exchange); };
  auto exchanged = co_await run_on_pool<AccountResult>(*s->blocking, std::move(exchange_on_pool));
  AccountResult account = std::unexpected(std::string());
  if (exchanged) {
    account = std::move(*exchanged);
  } else {
    account = std::unexpected(std::move(exchanged.error()));
  }
  if (!account) {
    const std::string reply = loopback_html_response(kBrowserErrorPage.status, kBrowserErrorPage.title,
                                                     html_escape(account.error()), kBrowserErrorPage.colour);
    co_await answer_and_close(callback->browser, reply);
    co_return std::unexpected(std::move(account.error()));
  }

  // A cancel, sign-out or newer sign-in since the start has already cleared the flag or owns it now.
  (void)state::end_google_sign_in(
      s->state, [&sign_in, own] { return sign_in.sign_in_generation() == own; }, std::move(*account));
  const std::string success = loopback_html_response(kSuccessPage);
  co_await answer_and_close(callback->browser, success);
  // Signed in for this run even when the save fails; the window's notice says it will not be kept.
  (void)co_await state::persist_config(s->state, *s->blocking);
  if (s->announce_now) s->announce_now();
  state::emit_state_updated(s->state);
  if (s->show_main_window) s->show_main_window();
  co_return state::snapshot(s->state);
}

asio::awaitable<SignInResult> run_sign_in(std::shared_ptr<const SignInServices> s, std::string client_id,
                                          std::string client_secret) {
  const std::uint64_t own = s->sign_in->advance_generation();
  state::begin_google_sign_in(s->state);
  state::emit_state_updated(s->state);

  SignInResult result = co_await attempt(s, own, std::move(client_id), std::move(client_secret));
  if (!result) {
    const bool cleared =
        state::end_google_sign_in(s->state, [&s, own] { return s->sign_in->sign_in_generation() == own; });
    if (cleared) state::emit_state_updated(s->state);
  }
  co_return result;
}

}  // namespace

asio::awaitable<SignInResult> google_sign_in(std::shared_ptr<const SignInServices> services) {
  auto client_id = desktop_client_id(services->env);
  if (!client_id) co_return std::unexpected(std::move(client_id.error()));
  auto client_secret = desktop_client_secret(services->env);
  if (!client_secret) co_return std::unexpected(std::move(client_secret.error()));
  // The listener, the timers and the cancel signal live on one strand, so the signal may come from any
  // thread.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(
      strand, run_sign_in(std::move(services), std::move(*client_id), std::move(*client_secret)),
      asio::use_awaitable);
}

}  // namespace hv::google_auth
