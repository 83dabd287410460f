// The HTTP client the sign-in uses to reach the identity provider, built once and shared.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hv::google_auth {

// Total time limit of one request unless the request sets its own.
inline constexpr std::chrono::milliseconds kHttpClientTimeout{15'000};

// Where the identity provider's endpoints live. Tests point these at a local fake provider.
struct IdentityProviderEndpoints {
  std::string authorization_base = "https://accounts.google.com";
  std::string token_base = "https://oauth2.googleapis.com";
  std::string token_info_base = "https://oauth2.googleapis.com";

  std::string authorization_url() const { return authorization_base + "/o/oauth2/v2/auth"; }
  std::string token_url() const { return token_base + "/token"; }
  std::string token_info_url() const { return token_info_base + "/tokeninfo"; }
};

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::chrono::milliseconds> timeout;  // replaces the client's limit for this request
};

struct HttpResponse {
  long status = 0;
  std::string reason;  // from the status line; empty when the server sent none (HTTP/2)
  std::string body;    // raw bytes
};

// Cuts the query (and fragment) off every URL in `text`, so that an error text never carries a token
// that was sent as a query parameter.
std::string redact_url_queries(std::string_view text);

// Thread-safe: every request runs on its own handle; DNS answers and TLS sessions are shared.
class HttpClient {
 public:
  // A reply larger than this is refused: the provider's replies are a few kilobytes, and a broken or
  // hostile server must not make us buffer without end.
  static constexpr size_t kMaxResponseBytes = 1 << 20;

  // Opens libcurl at the first call in the process (see curl_library.h); fails when it cannot be loaded.
  static std::expected<std::shared_ptr<HttpClient>, std::string> create(std::chrono::milliseconds timeout);

  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  ~HttpClient();

  // Blocks until the reply is complete, the time limit passes or the transfer fails. Error texts are
  // libcurl's, with URL queries cut off.
  std::expected<HttpResponse, std::string> send(const HttpRequest& request) const;

  std::chrono::milliseconds timeout() const { return timeout_; }

 private:
  struct Share;
  HttpClient(std::unique_ptr<Share> share, std::chrono::milliseconds timeout);

  std::unique_ptr<Share> share_;
  std::chrono::milliseconds timeout_;
};

// Builds the client on first use and hands the same one to every later caller; a failed build is tried
// again at the next call. The program makes one of these and passes it down.
class SharedHttpClient {
 public:
  explicit SharedHttpClient(std::chrono::milliseconds timeout = kHttpClientTimeout) : timeout_(timeout) {}

  std::expected<std::shared_ptr<HttpClient>, std::string> get();

 private:
  std::mutex mutex_;
  std::shared_ptr<HttpClient> client_;
  std::chrono::milliseconds timeout_;
};

}  // namespace hv::google_auth
