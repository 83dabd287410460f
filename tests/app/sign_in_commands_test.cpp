// The Google sign-in through the router: a fake browser as the URL opener, the fake token endpoint, the real
// loopback listener, short limits.
#include "app/sign_in_commands.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <utility>
#include <vector>

#include "app/command_fixture.h"
#include "base/base64.h"
#include "base/sha256.h"
#include "google_auth/account_tag.h"
#include "google_auth/percent_coding.h"
#include "google_auth/provider_records.h"
#include "json/value.h"
#include "support/descriptors.h"
#include "support/eventually.h"
#include "support/fake_http_server.h"
#include "support/log_capture.h"

namespace hv::app::testing {
namespace {

using namespace std::chrono_literals;
using hv::testing::FakeHttpServer;
using hv::testing::ReceivedRequest;

// The client id and secret that the test's environment hands out. The tests look for the id in the
// authorization request, look for both in the token form, and check that the secret never reaches
// the log.
constexpr const char* kClientId = "123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.example.test";
constexpr const char* kClientSecret = "SECRET-abcdefghijklmnopqrstuvwxyz01";
// The code holds '/' and '+', so percent-encoding changes it. The callback sends it encoded, and
// the token form must carry it decoded back to exactly this text.
constexpr const char* kCode = "4/0AbC-code+value";
// The full reply the loopback listener gives for any path that is not the callback. still_waiting
// also treats getting it as proof that the listener is still open.
constexpr const char* kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// The listener's whole HTTP reply for one of the fixed result pages, so a browser's raw response
// can be compared to it byte for byte.
std::string page(const google_auth::ResultPage& p) {
  return google_auth::loopback_html_response(p);
}

// The listener's reply when the exchange fails: status 400, a fixed title, the failure message
// HTML-escaped, and a colour. Tests build it from the command's own error text.
std::string error_page(std::string_view message) {
  return google_auth::loopback_html_response("400 Bad Request", "Đăng nhập Google chưa hoàn tất",
                                             google_auth::html_escape(message), "#f87171");
}

// An unsigned JWT carrying `payload`.
std::string jwt(std::string_view payload) {
  // Only the middle part carries data, base64url of `payload`. The first and last parts are fixed
  // text.
  return "eyJhbGciOiJub25lIn0." + base::encode_base64url(payload) + ".c2ln";
}

// The query of a URL or form body as (key, decoded value) pairs in their order.
std::vector<std::pair<std::string, std::string>> pairs_of(std::string_view query) {
  // Example: "a=1&b" gives ("a","1") then ("b",""). A trailing '&' adds no pair because the loop
  // stops once the query is empty, but "&&" yields an empty ("","") pair.
  std::vector<std::pair<std::string, std::string>> out;
  while (!query.empty()) {
    const std::string_view piece = query.substr(0, query.find('&'));
    // The min covers the last piece, which has no '&' after it: only the piece itself is removed.
    query.remove_prefix(std::min(query.size(), piece.size() + 1));
    const std::size_t eq = piece.find('=');
    // The key is cut at the first '=', so any later '=' stays in the value. A piece with no '='
    // gets an empty value.
    out.emplace_back(std::string(piece.substr(0, eq)),
                     google_auth::percent_decode(eq == std::string_view::npos ? "" : piece.substr(eq + 1)));
  }
  return out;
}

// Keys stay in order and duplicates are kept, so comparing to an expected list checks both the
// order and that nothing extra was sent.
std::vector<std::string> keys_in(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : pairs) keys.push_back(key);
  return keys;
}

// The first match wins. A missing key gives an empty string, which a test cannot tell from a key
// with an empty value.
std::string value_of(const std::vector<std::pair<std::string, std::string>>& pairs, std::string_view key) {
  for (const auto& [k, v] : pairs) {
    if (k == key) return v;
  }
  return {};
}

// A connection to the loopback listener from the test's side; reads wait at most 20 s.
class BrowserConnection {
 public:
  explicit BrowserConnection(unsigned short port) {
    // SOCK_CLOEXEC keeps this test-side socket out of any child program, so it never counts among
    // the inheritable descriptors that the checks below look for.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    // A recv that gets nothing for 20 s fails, ending read_all instead of hanging the test.
    timeval limit{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // A failed connect is recorded, not asserted. Tests use connected() to learn whether the
    // listener has closed.
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  // Closing without sending anything is itself one of the cases the listener must survive.
  ~BrowserConnection() { ::close(fd_); }
  bool connected() const { return connected_; }
  // MSG_NOSIGNAL makes a write to a connection the listener already closed return an error instead
  // of raising SIGPIPE in the test process. The result is ignored.
  void send(std::string_view bytes) { (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Everything until the listener closes the connection.
  std::string read_all() {
    std::string out;
    char chunk[4096];
    // The loop stops on 0 (the listener closed) or -1 (an error or the receive limit), returning
    // whatever arrived until then.
    for (ssize_t n; (n = ::recv(fd_, chunk, sizeof chunk, 0)) > 0;) out.append(chunk, static_cast<size_t>(n));
    return out;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// What a browser sends for `target`, and the page it gets back.
std::string browser_get(unsigned short port, const std::string& target) {
  BrowserConnection c(port);
  // A minimal browser request ending in the blank CRLF line. The reply read back is the raw
  // response with its headers, which is why it is compared to whole replies such as kNotFound.
  c.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nUser-Agent: test\r\nAccept: text/html\r\n\r\n");
  return c.read_all();
}

// The authorization request the fake browser was handed.
struct Authorization {
  std::string base;
  // The query pairs of the opened address, in the order they were sent.
  std::vector<std::pair<std::string, std::string>> params;
  std::string state;
  std::string challenge;
  std::string redirect;
  // Stays 0 when the redirect does not start with the loopback prefix.
  unsigned short port = 0;
};

// Stands in for the default browser: keeps every address it is asked to open.
class FakeBrowser final : public platform::UrlOpener {
 public:
  void open(std::string_view url) override {
    std::lock_guard lock(mutex_);
    // Every address is kept, and waiters in authorization() are woken to recheck the count.
    urls_.emplace_back(url);
    changed_.notify_all();
  }

  // The n-th (from 1) address opened, read as an authorization request.
  std::optional<Authorization> authorization(std::size_t n = 1) {
    std::unique_lock lock(mutex_);
    // Waits up to 20 s for the n-th address to arrive. On timeout there is no authorization.
    if (!changed_.wait_for(lock, 20s, [&] { return urls_.size() >= n; })) return std::nullopt;
    const std::string url = urls_[n - 1];
    Authorization a;
    const std::size_t mark = url.find('?');
    a.base = url.substr(0, mark);
    a.params = pairs_of(std::string_view(url).substr(mark + 1));
    a.state = value_of(a.params, "state");
    a.challenge = value_of(a.params, "code_challenge");
    a.redirect = value_of(a.params, "redirect_uri");
    const std::string prefix = "http://127.0.0.1:";
    if (a.redirect.starts_with(prefix))
      a.port = static_cast<unsigned short>(std::stoi(a.redirect.substr(prefix.size())));
    return a;
  }

  // Lets a test ask for the next sign-in's address as opened() + 1.
  std::size_t opened() const {
    std::lock_guard lock(mutex_);
    return urls_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> urls_;
};

// The identity provider's token endpoint: answers what the test sets, optionally only once the test lets go.
class TokenEndpoint {
 public:
  // Sets the reply for every request that follows. Until a test sets one, the reply is a 500 with
  // an empty body.
  void answer(std::string status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = std::move(status);
    body_ = std::move(body);
  }
  void answer_claims(std::string_view claims) {
    answer("200 OK", R"({"id_token":")" + jwt(claims) + R"("})");
  }
  // Must be called before the request arrives, since reply checks the flag on entry.
  void hold() { hold_ = true; }
  // A std::promise can be satisfied once, so each endpoint can be released only once.
  void release() { release_.set_value(); }

  std::vector<ReceivedRequest> requests() const { return server_.requests(); }
  std::string base_url() const { return server_.base_url(); }
  unsigned short port() const { return server_.port(); }

 private:
  std::string reply(const ReceivedRequest&) {
    // The wait happens before the mutex is taken, so the test can still call answer meanwhile.
    // After 30 s the reply goes out anyway, so a test that never releases still ends.
    if (hold_) released_.wait_for(30s);
    std::lock_guard lock(mutex_);
    return "HTTP/1.1 " + status_ +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body_.size()) +
           "\r\nConnection: close\r\n\r\n" + body_;
  }

  std::mutex mutex_;
  std::string status_ = "500 Internal Server Error";
  std::string body_;
  // Atomic because hold() runs on the test thread while reply runs on the server's thread.
  std::atomic<bool> hold_{false};
  std::promise<void> release_;
  // release_ is declared before this member, so it exists when get_future is called here.
  std::shared_future<void> released_ = release_.get_future().share();
  // Declared last, so it is built after everything reply uses and destroyed first, which stops
  // requests into reply before the other members go.
  FakeHttpServer server_{[this](const ReceivedRequest& r) { return reply(r); }};
};

// The HTTP client's connection failures say how long the attempt took.
std::string without_elapsed_time(const std::string& text) {
  // Example: "... after 12 ms" becomes "... after _ ms", so two failures of different durations
  // compare equal.
  return std::regex_replace(text, std::regex(" after [0-9]+ ms"), " after _ ms");
}

std::optional<json::Value> parsed(const std::string& text) {
  auto value = json::parse(text);
  if (!value) return std::nullopt;
  // The parse error is dropped: callers only need to know whether the text was JSON.
  return std::move(*value);
}

class SignInCommandsTest : public CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    // Registers the commands once with the services unchanged. A test calls use again to register
    // them with its own changes.
    use([](google_auth::SignInServices&) {});
  }

  // Registers the commands with the test's services, changed by `change`.
  void use(const std::function<void(google_auth::SignInServices&)>& change) {
    google_auth::SignInServices s{
        .state = state_,
        .sign_in = &sign_in_,
        .http = &http_,
        .endpoints = {.authorization_base = "http://accounts.example.test",
                      .token_base = token_.base_url(),
                      .token_info_base = token_.base_url()},
        .env = [](std::string_view name) -> std::optional<std::string> {
          // Only these two names are set. Every other variable reads as unset.
          if (name == google_auth::kDesktopClientIdVar) return kClientId;
          if (name == google_auth::kDesktopClientSecretVar) return kClientSecret;
          return std::nullopt;
        },
        .url_opener = &browser_,
        .blocking = &runtime_.blocking(),
        .announce_now =
            [this] {
              // Records the state flag and the settings file's text at the moment of the
              // announcement, so tests can check that the account was stored and saved before it
              // was announced.
              ++announced_;
              account_at_announce_ = state_.inner->read()->google_account.has_value();
              config_at_announce_ = config_text();
            },
        .show_main_window = [this] { ++shown_; },
        .settings = {.timeout = 20s, .read_timeout = 300ms},
    };
    // The change is applied before the services are frozen into a shared const object.
    change(s);
    add_sign_in_commands(router_, std::make_shared<const google_auth::SignInServices>(std::move(s)));
  }

  std::future<std::optional<CommandResult>> start(std::string name) {
    // sign_in_google blocks until the browser returns, so it runs on its own thread while the test
    // thread plays the browser. The name is captured by value, since the thread outlives the
    // argument.
    return std::async(std::launch::async, [this, name] { return call(name); });
  }

  static CommandResult finish(std::future<std::optional<CommandResult>>& pending) {
    auto answer = pending.get();
    // A missing answer from call becomes the error "no answer", so tests check only one kind of
    // failure.
    if (!answer) return std::unexpected(std::string("no answer"));
    return *answer;
  }

  // Whether the sign-in listening on `port` still waits for the browser: a request sent after everything
  // before it is still answered (a sign-in that has ended has closed its listener), and the command has no
  // answer.
  static bool still_waiting(std::future<std::optional<CommandResult>>& pending, unsigned short port) {
    // The order matters. The GET is answered first, so the listener is still open, and only then
    // is the command checked for still being unanswered. A sign-in that has ended has closed its
    // listener, so the GET returns empty instead of kNotFound.
    return browser_get(port, "/favicon.ico") == kNotFound &&
           pending.wait_for(0s) == std::future_status::timeout;
  }

  // Brings the browser back with a code once a sign-in has started and waits until the exchange has
  // reached the token endpoint, which holds it: the browser's page comes once the exchange is let go.
  std::future<std::string> callback_reaching_the_held_exchange() {
    auto auth = browser_.authorization();
    EXPECT_TRUE(auth);
    // Without an authorization, an invalid future is returned. Callers check valid().
    if (!auth) return {};
    // The page is fetched on another thread because the listener answers the callback only after
    // the held exchange returns.
    auto page = std::async(std::launch::async, [port = auth->port, state = auth->state] {
      return browser_get(port, "/callback?code=c&state=" + state);
    });
    EXPECT_TRUE(hv::testing::eventually([&] { return !token_.requests().empty(); }, 20s));
    return page;
  }

  // Read fresh from the shared state on each call.
  bool signing_in() const { return state_.inner->read()->google_signing_in; }

  FakeBrowser browser_;
  TokenEndpoint token_;
  google_auth::SignIn sign_in_;
  google_auth::SharedHttpClient http_;
  std::atomic<int> announced_{0};
  std::atomic<int> shown_{0};
  std::atomic<bool> account_at_announce_{false};
  std::string config_at_announce_;
};

TEST_F(SignInCommandsTest, SignsInThroughTheBrowserAndStoresTheAccount) {
  hv::testing::LogCapture auth_log("google_auth");
  hv::testing::LogCapture app_log("app");
  hv::testing::LogCapture state_log("state");
  // The sub starts with a space and the name is empty. The answer keeps the sub as sent, computes
  // the tag from the digits without the space, and uses the e-mail as the name.
  const std::string claims = R"({"sub":" 1029384756","email":"an@example.com","name":"","aud":"x"})";
  token_.answer_claims(claims);

  auto pending = start("sign_in_google");
  auto auth = browser_.authorization();
  ASSERT_TRUE(auth);
  EXPECT_TRUE(signing_in());
  EXPECT_EQ(auth->base, "http://accounts.example.test/o/oauth2/v2/auth");
  EXPECT_EQ(keys_in(auth->params),
            (std::vector<std::string>{"client_id", "redirect_uri", "response_type", "scope", "code_challenge",
                                      "code_challenge_method", "state", "prompt"}));
  EXPECT_EQ(value_of(auth->params, "client_id"), kClientId);
  EXPECT_EQ(auth->redirect, "http://127.0.0.1:" + std::to_string(auth->port) + "/callback");
  EXPECT_EQ(value_of(auth->params, "response_type"), "code");
  EXPECT_EQ(value_of(auth->params, "scope"), "openid email profile");
  EXPECT_EQ(value_of(auth->params, "code_challenge_method"), "S256");
  EXPECT_EQ(value_of(auth->params, "prompt"), "select_account");
  // The state is 32 characters. The challenge is 43 because 32 digest bytes are 256 bits, which
  // take 43 unpadded base64url characters.
  EXPECT_EQ(auth->state.size(), 32u);
  EXPECT_EQ(auth->challenge.size(), 43u);

  // The code is sent percent-encoded, and an extra scope parameter is added, which must not
  // disturb the sign-in.
  const std::string browser_page =
      browser_get(auth->port, "/callback?code=" + google_auth::percent_encode(kCode) +
                                  "&state=" + auth->state + "&scope=email");
  auto answer = finish(pending);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(browser_page, page(google_auth::kSuccessPage));

  // The form, in its order, with the verifier that hashes to the challenge.
  const auto requests = token_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].head.starts_with("POST /token HTTP/1.1\r\n")) << requests[0].head;
  EXPECT_NE(requests[0].head.find("\r\nContent-Type: application/x-www-form-urlencoded"), std::string::npos);
  const auto form = pairs_of(requests[0].body);
  EXPECT_EQ(keys_in(form), (std::vector<std::string>{"code", "client_id", "client_secret", "redirect_uri",
                                                     "grant_type", "code_verifier"}));
  EXPECT_EQ(value_of(form, "code"), kCode);
  EXPECT_EQ(value_of(form, "client_id"), kClientId);
  EXPECT_EQ(value_of(form, "client_secret"), kClientSecret);
  EXPECT_EQ(value_of(form, "redirect_uri"), auth->redirect);
  EXPECT_EQ(value_of(form, "grant_type"), "authorization_code");
  const std::string verifier = value_of(form, "code_verifier");
  // S256 check: base64url of the SHA-256 of the verifier, whose digest is 32 bytes, must equal the
  // challenge from the first request.
  const auto digest = base::sha256_digest(verifier);
  EXPECT_EQ(base::encode_base64url(std::string_view(reinterpret_cast<const char*>(digest.data()), 32)),
            auth->challenge);

  // The answer: the account with the e-mail as its name, no longer signing in.
  auto snapshot = parsed(*answer);
  ASSERT_TRUE(snapshot);
  const json::Value* account = snapshot->find("googleAccount");
  ASSERT_TRUE(account && account->kind() == json::Kind::Object) << *answer;
  EXPECT_EQ(account->find("sub")->as_string(), " 1029384756");
  EXPECT_EQ(account->find("email")->as_string(), "an@example.com");
  EXPECT_EQ(account->find("name")->as_string(), "an@example.com");
  EXPECT_EQ(account->find("accountTag")->as_string(), google_auth::account_tag("1029384756"));
  EXPECT_EQ(account->find("refreshToken"), nullptr);
  EXPECT_FALSE(snapshot->find("googleSigningIn")->as_bool());
  EXPECT_FALSE(signing_in());

  // Stored in the settings file, without a refresh token, before the announcement.
  auto config = parsed(config_text());
  ASSERT_TRUE(config);
  const json::Value* saved = config->find("googleAccount");
  ASSERT_TRUE(saved && saved->kind() == json::Kind::Object);
  EXPECT_EQ(saved->find("email")->as_string(), "an@example.com");
  // The settings file keeps the refreshToken key but sets it to null. The command's answer has no
  // such key at all.
  ASSERT_NE(saved->find("refreshToken"), nullptr);
  EXPECT_TRUE(saved->find("refreshToken")->is_null());
  EXPECT_EQ(announced_, 1);
  EXPECT_EQ(shown_, 1);
  EXPECT_TRUE(account_at_announce_);
  // The e-mail was already in the settings file when the announcement ran.
  EXPECT_NE(config_at_announce_.find("an@example.com"), std::string::npos);
  const auto events = shell_->events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "state-updated");
  EXPECT_NE(events.back().payload.find("\"googleSigningIn\":false"), std::string::npos);

  // The log says what happened and carries none of the secrets.
  std::string log;
  for (const auto* capture : {&auth_log, &app_log, &state_log}) {
    for (const std::string& line : capture->lines()) log += line + "\n";
  }
  EXPECT_NE(log.find("info Opening Google OAuth sign-in in browser (loopback port " +
                     std::to_string(auth->port) + ")"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("info Windows signed into Google account an@example.com (tag=" +
                     google_auth::account_tag("1029384756") + ")"),
            std::string::npos)
      << log;
  // Covers the code both plain and encoded, the verifier, the state, the secret, the whole token
  // and the encoded claims.
  for (const std::string& secret :
       {std::string(kCode), google_auth::percent_encode(kCode), verifier, auth->state,
        std::string(kClientSecret), jwt(claims), base::encode_base64url(claims)}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

TEST_F(SignInCommandsTest, RequestsThatAreNoUsableCallbackLeaveTheSignInWaiting) {
  auto pending = start("sign_in_google");
  auto auth = browser_.authorization();
  ASSERT_TRUE(auth);
  // Same length as a real state, so only its value is wrong.
  const std::string wrong = std::string(32, '0');
  struct Case {
    std::string name;
    std::string target;
    std::string expected;
  } cases[] = {
      {"another path", "/favicon.ico", kNotFound},
      {"a path only starting like the callback", "/callbac", kNotFound},
      {"a stale state", "/callback?code=c&state=" + wrong, page(google_auth::kStateMismatchPage)},
      {"an error with a wrong state", "/callback?error=access_denied&state=" + wrong,
       page(google_auth::kStateMismatchPage)},
      {"an error without a state", "/callback?error=access_denied", page(google_auth::kStateMismatchPage)},
      {"no code", "/callback?state=" + auth->state, page(google_auth::kNoCodePage)},
      {"an empty code", "/callback?code=&state=" + auth->state, page(google_auth::kNoCodePage)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each request gets its answer, and the sign-in must keep waiting after every one.
    EXPECT_EQ(browser_get(auth->port, c.target), c.expected);
    EXPECT_TRUE(still_waiting(pending, auth->port));
  }
  {
    // Connects and closes without sending a byte.
    BrowserConnection closed_at_once(auth->port);
    EXPECT_TRUE(closed_at_once.connected());
  }
  {
    BrowserConnection silent(auth->port);  // closed by the listener once its read limit passes
    // Sends nothing, so the listener gives up after read_timeout and closes with no reply.
    EXPECT_EQ(silent.read_all(), "");
  }
  EXPECT_TRUE(still_waiting(pending, auth->port));
  EXPECT_TRUE(signing_in());

  // The browser's own error, with the right state, ends it.
  EXPECT_EQ(browser_get(auth->port, "/callback?error=access%20denied&state=" + auth->state),
            page(google_auth::kBrowserErrorPage));
  auto answer = finish(pending);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Google OAuth trả về lỗi: access denied");
  EXPECT_FALSE(signing_in());
  // The exchange was never tried, and nothing was announced.
  EXPECT_TRUE(token_.requests().empty());
  EXPECT_EQ(announced_, 0);
}

TEST_F(SignInCommandsTest, ExchangeFailuresEndTheSignInAndShowTheBrowserTheError) {
  hv::testing::LogCapture auth_log("google_auth");
  // The middle part ends in '=' padding. The expected text is whatever decode_jwt_payload reports
  // for it.
  const std::string padded = "eyJhbGciOiJub25lIn0.eyJzdWIiOiJhIn0=.c2ln";
  int closed_port = 0;
  {
    // The server is destroyed at the end of this scope, leaving a port with no listener. The real
    // client's error for it becomes the expected message, with its timing masked later.
    FakeHttpServer gone([](const ReceivedRequest&) { return std::string(); });
    closed_port = gone.port();
  }
  const std::string closed_url = "http://127.0.0.1:" + std::to_string(closed_port);
  auto closed_port_text = google_auth::HttpClient::create(5s).value()->send(
      {.method = "POST", .url = closed_url + "/token", .headers = {}, .body = "x", .timeout = std::nullopt});
  ASSERT_FALSE(closed_port_text);

  struct Case {
    std::string name;
    std::string status;
    std::string body;
    std::string expected;
    std::string token_base;
  } cases[] = {
      {"an error status", "400 Bad Request", R"({"error":"invalid_grant"})",
       "Đổi token Google thất bại (HTTP 400)", ""},
      {"no id_token", "200 OK", R"({"access_token":"a","refresh_token":"r"})", "Google không trả về id_token",
       ""},
      {"a padded payload", "200 OK", R"({"id_token":")" + padded + R"("})",
       google_auth::decode_jwt_payload(padded).error(), ""},
      {"no e-mail", "200 OK", R"({"id_token":")" + jwt(R"({"sub":"s","email":""})") + R"("})",
       "Không lấy được email từ tài khoản Google", ""},
      {"a reply that is no JSON", "200 OK", "<html>",
       google_auth::read_token_exchange_response("<html>").error(), ""},
      {"a token endpoint on a closed port", "", "", closed_port_text.error(), closed_url},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auth_log.clear();
    token_.answer(c.status, c.body);
    // Only the last case points the token endpoint at the closed port, so the earlier cases all
    // reach the fake endpoint.
    if (!c.token_base.empty())
      use([&](google_auth::SignInServices& s) { s.endpoints.token_base = c.token_base; });
    const std::size_t opened = browser_.opened();
    auto pending = start("sign_in_google");
    // Each case opens one more address, so the new sign-in's address is the one after those
    // already opened.
    auto auth = browser_.authorization(opened + 1);
    ASSERT_TRUE(auth);
    const std::string browser_page = browser_get(auth->port, "/callback?code=abc&state=" + auth->state);
    auto answer = finish(pending);
    ASSERT_FALSE(answer);
    EXPECT_EQ(without_elapsed_time(answer.error()), without_elapsed_time(c.expected));
    EXPECT_EQ(browser_page, error_page(answer.error()));
    EXPECT_FALSE(signing_in());
    EXPECT_FALSE(state_.inner->read()->google_account.has_value());
    // Only the 400 case checks the warning line, which carries the status and the endpoint's body.
    if (c.status.starts_with("400")) {
      const auto lines = auth_log.lines();
      EXPECT_NE(
          std::find(lines.begin(), lines.end(),
                    R"(warning Google token exchange failed (400 Bad Request): {"error":"invalid_grant"})"),
          lines.end());
    }
  }
  EXPECT_EQ(announced_, 0);
  EXPECT_EQ(shown_, 0);
}

TEST_F(SignInCommandsTest, TheDeadlineEndsTheWaitAndClosesTheListener) {
  // No browser ever comes back, so the 300 ms limit is what ends the command.
  use([](google_auth::SignInServices& s) { s.settings.timeout = 300ms; });
  auto pending = start("sign_in_google");
  auto auth = browser_.authorization();
  ASSERT_TRUE(auth);
  auto answer = finish(pending);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Quá thời gian chờ đăng nhập Google (3 phút)");
  EXPECT_FALSE(signing_in());
  // The listener is gone, so a new connection to its port fails.
  EXPECT_FALSE(BrowserConnection(auth->port).connected());
}

TEST_F(SignInCommandsTest, ANewerSignInAndTheCancelCommandEndTheWaitingOne) {
  auto first = start("sign_in_google");
  auto first_auth = browser_.authorization(1);
  ASSERT_TRUE(first_auth);
  // Starting a second sign-in ends the first, which answers with the cancel message.
  auto second = start("sign_in_google");
  auto second_auth = browser_.authorization(2);
  ASSERT_TRUE(second_auth);

  auto first_answer = finish(first);
  ASSERT_FALSE(first_answer);
  EXPECT_EQ(first_answer.error(), "Đã hủy đăng nhập Google");
  EXPECT_TRUE(signing_in());  // the second one's
  // The first sign-in's listener is closed while the second one still waits on its own.
  EXPECT_FALSE(BrowserConnection(first_auth->port).connected());
  EXPECT_TRUE(still_waiting(second, second_auth->port));

  auto cancelled = call("cancel_google_sign_in");
  // The cancel command succeeds and answers with the state, in which the flag is already off.
  ASSERT_TRUE(cancelled && *cancelled);
  EXPECT_FALSE(parsed(**cancelled)->find("googleSigningIn")->as_bool());
  auto second_answer = finish(second);
  ASSERT_FALSE(second_answer);
  EXPECT_EQ(second_answer.error(), "Đã hủy đăng nhập Google");
  EXPECT_FALSE(signing_in());
}

TEST_F(SignInCommandsTest, ACancelDuringTheExchangeClearsTheFlagButTheAccountIsStored) {
  token_.answer_claims(R"({"sub":"s1","email":"an@example.com","name":"An"})");
  // Holding the exchange keeps the sign-in past its callback while the cancel runs.
  token_.hold();
  auto pending = start("sign_in_google");
  auto browser_page = callback_reaching_the_held_exchange();
  // The callback's page is still pending, and the exchange request has reached the endpoint.
  ASSERT_TRUE(browser_page.valid() && !token_.requests().empty());
  ASSERT_EQ(token_.requests().size(), 1u);

  auto cancelled = call("cancel_google_sign_in");
  ASSERT_TRUE(cancelled && *cancelled);
  EXPECT_FALSE(parsed(**cancelled)->find("googleSigningIn")->as_bool());
  // The exchange is held, so the command cannot have answered yet; the account in its answer once the
  // exchange is let go shows that the cancel did not end this sign-in.
  EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout);
  token_.release();

  auto answer = finish(pending);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(parsed(*answer)->find("googleAccount")->find("name")->as_string(), "An");
  EXPECT_FALSE(parsed(*answer)->find("googleSigningIn")->as_bool());
  EXPECT_FALSE(signing_in());
  // The browser gets the success page once the held exchange completes.
  EXPECT_EQ(browser_page.get(), page(google_auth::kSuccessPage));
}

// A program started while a sign-in is under way inherits none of its sockets: the loopback listener, the
// browser's connection to it, the request to the token endpoint.
TEST_F(SignInCommandsTest, ItsSocketsAreClosedOnExec) {
  // A snapshot taken before the sign-in starts, so only descriptors opened since then are checked.
  const auto before = hv::testing::open_descriptors();
  token_.answer_claims(R"({"sub":"s1","email":"an@example.com","name":"An"})");
  token_.hold();
  auto pending = start("sign_in_google");
  auto browser_page = callback_reaching_the_held_exchange();
  ASSERT_TRUE(browser_page.valid() && !token_.requests().empty());
  // The token endpoint's end of the request is the test's own. The HTTP library's pair of Unix sockets that
  // wakes its own wait is its own too: this system's libcurl opens it without the flag, and it reaches
  // nothing outside the process.
  std::set<std::string> not_ours = hv::testing::sockets_on_local_port("tcp", token_.port());
  not_ours.merge(hv::testing::unnamed_unix_sockets());
  EXPECT_EQ(hv::testing::inheritable_since(before, not_ours), std::vector<std::string>{});
  token_.release();
  auto answer = finish(pending);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(browser_page.get(), page(google_auth::kSuccessPage));
}

TEST_F(SignInCommandsTest, WithoutAConfiguredClientNothingStarts) {
  // No variable is set, so the client is not configured.
  use([](google_auth::SignInServices& s) { s.env = [](std::string_view) { return std::nullopt; }; });
  auto answer = call("sign_in_google");
  // call returns an answer, and that answer is an error.
  ASSERT_TRUE(answer && !*answer);
  EXPECT_EQ(answer->error(), "Chưa cấu hình ứng dụng đăng nhập Google");
  // No event is sent, no browser is opened, and the flag is never raised.
  EXPECT_TRUE(shell_->events().empty());
  EXPECT_EQ(browser_.opened(), 0u);
  EXPECT_FALSE(signing_in());
}

TEST_F(SignInCommandsTest, SignOutForgetsTheAccountSavesAndAnnounces) {
  // A stored account with a refresh token, which signing out must clear.
  state_.inner->write()->google_account =
      records::GoogleAccount{"s1", "an@example.com", "An", {}, "tag", std::string("refresh"), 5};
  auto answer = call("sign_out_google");
  ASSERT_TRUE(answer && *answer);
  EXPECT_TRUE(parsed(**answer)->find("googleAccount")->is_null());
  EXPECT_FALSE(state_.inner->read()->google_account.has_value());
  auto config = parsed(config_text());
  ASSERT_TRUE(config);
  const json::Value* saved = config->find("googleAccount");
  // A saved file may either drop the key or keep it as null.
  EXPECT_TRUE(saved == nullptr || saved->is_null());
  EXPECT_EQ(announced_, 1);
  // Exactly one event is sent, the state update.
  EXPECT_EQ(shell_->event_names(), std::vector<std::string>{"state-updated"});
}

}  // namespace
}  // namespace hv::app::testing
