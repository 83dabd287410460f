/*
 * Performs blocking HTTP requests through the dynamically loaded libcurl. HttpClient::create
 * builds one share handle that lets concurrent requests reuse DNS answers and TLS sessions,
 * guarded by per-kind mutexes in Share. send makes a fresh easy handle per request, attaches the
 * share, and collects the body and reason phrase into a Transfer through the write and header
 * callbacks. SharedHttpClient creates the client lazily under a lock and hands out the same shared
 * pointer.
 */
#include "google_auth/http_client.h"

#include <fmt/format.h>

#include <array>

#include "base/close_on_exec.h"
#include "google_auth/curl_library.h"

namespace hv::google_auth {
namespace {

// Characters that end a URL for redact_url_queries: white space, quotes and angle brackets.
bool ends_url(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'' || c == '<' || c == '>';
}

struct Transfer {
  HttpResponse response;
  bool too_large = false;
};

// Returning a count other than n is libcurl's signal to stop. send checks too_large before the
// result code, so the caller sees the size limit rather than a generic write error.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->response.body.size() + n > HttpClient::kMaxResponseBytes) {
    t->too_large = true;
    return 0;  // makes libcurl abort the transfer
  }
  t->response.body.append(data, n);
  return n;
}

// Keeps the reason phrase of the last status line (a 100 Continue or a redirect comes before the final one).
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    // Example: "HTTP/1.1 404 Not Found\r\n" gives "Not Found", while "HTTP/2 200" has no second
    // space and gives an empty reason.
    const size_t first = line.find(' ');
    const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    t->response.reason =
        second == std::string_view::npos ? std::string() : std::string(line.substr(second + 1));
  }
  return n;
}

// libcurl's own sockets would be inherited by the programs started while a request is under way.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  // Opens the socket through base's helper instead of libcurl's default socket call. A failure
  // becomes CURL_SOCKET_BAD, which makes libcurl fail the connection.
  const int fd = base::new_socket_descriptor(address->family, address->socktype, address->protocol);
  return fd >= 0 ? fd : CURL_SOCKET_BAD;
}

// The deleters hold the library table because the cleanup functions are reached only through it.
struct EasyDeleter {
  const CurlLibrary* curl;
  void operator()(CURL* h) const { curl->easy_cleanup(h); }
};
struct SlistDeleter {
  const CurlLibrary* curl;
  void operator()(curl_slist* l) const { curl->slist_free_all(l); }
};

}  // namespace

std::string redact_url_queries(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t scheme = text.find("://", pos);
    if (scheme == std::string_view::npos) break;
    size_t end = scheme + 3;
    while (end < text.size() && !ends_url(text[end])) ++end;
    const std::string_view url = text.substr(scheme + 3, end - scheme - 3);
    const size_t cut = url.find_first_of("?#");
    out.append(text.substr(pos, scheme + 3 - pos));
    out.append(url.substr(0, cut));
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

// One mutex per libcurl lock-data kind, indexed by the value libcurl passes to lock and unlock.
struct HttpClient::Share {
  const CurlLibrary* curl = nullptr;
  CURLSH* handle = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  ~Share() {
    if (handle != nullptr) curl->share_cleanup(handle);
  }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Share*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Share*>(user)->locks[data].unlock();
  }
};

HttpClient::HttpClient(std::unique_ptr<Share> share, std::chrono::milliseconds timeout)
    : share_(std::move(share)), timeout_(timeout) {}

HttpClient::~HttpClient() = default;

std::expected<std::shared_ptr<HttpClient>, std::string> HttpClient::create(
    std::chrono::milliseconds timeout) {
  auto library = curl_library();
  if (!library) return std::unexpected(std::move(library.error()));
  const CurlLibrary& curl = **library;
  auto share = std::make_unique<Share>();
  share->curl = &curl;
  share->handle = curl.share_init();
  if (share->handle == nullptr)
    return std::unexpected(std::string("cannot create the HTTP client's share handle"));
  CURLSHcode rc = curl.share_setopt(share->handle, CURLSHOPT_LOCKFUNC, &Share::lock);
  if (rc == CURLSHE_OK) rc = curl.share_setopt(share->handle, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
  // The Share lives on the heap and its unique_ptr is moved into the client unchanged, so this
  // user-data pointer stays valid. On any failure here, the Share destructor cleans the handle up.
  if (rc == CURLSHE_OK) rc = curl.share_setopt(share->handle, CURLSHOPT_USERDATA, share.get());
  if (rc == CURLSHE_OK) rc = curl.share_setopt(share->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  if (rc == CURLSHE_OK) rc = curl.share_setopt(share->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  if (rc != CURLSHE_OK) return std::unexpected(std::string(curl.share_strerror(rc)));
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(share), timeout));
}

std::expected<HttpResponse, std::string> HttpClient::send(const HttpRequest& request) const {
  const CurlLibrary& curl = *share_->curl;
  std::unique_ptr<CURL, EasyDeleter> easy(curl.easy_init(), EasyDeleter{&curl});
  if (!easy) return std::unexpected(std::string("cannot create an HTTP request handle"));
  CURL* h = easy.get();

  std::unique_ptr<curl_slist, SlistDeleter> headers(nullptr, SlistDeleter{&curl});
  for (const auto& [name, value] : request.headers) {
    curl_slist* appended = curl.slist_append(headers.get(), fmt::format("{}: {}", name, value).c_str());
    if (appended == nullptr) return std::unexpected(std::string("out of memory"));
    // slist_append returns the head of the same list, so ownership is released before reset;
    // resetting directly would free the list that appended still points into. On a failed append,
    // the list built so far is still freed.
    headers.release();
    headers.reset(appended);
  }

  Transfer transfer;
  char error_buffer[CURL_ERROR_SIZE] = {};
  const auto limit = request.timeout.value_or(timeout_);
  CURLcode rc = CURLE_OK;
  // Once one option fails the rest are skipped, so rc keeps the first error and perform never
  // runs.
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl.easy_setopt(h, option, value);
  };
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_SHARE, share_->handle);
  set(CURLOPT_NOSIGNAL, 1L);  // many threads send at once; no SIGALRM-based timeouts
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_OPENSOCKETFUNCTION, &open_socket);
  set(CURLOPT_ERRORBUFFER, error_buffer);
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, &transfer);
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, &transfer);
  if (headers) set(CURLOPT_HTTPHEADER, headers.get());
  // The size is set before the pointer, so a body holding NUL bytes is sent whole. libcurl reads
  // request.body in place during perform.
  if (request.method == "POST") {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    set(CURLOPT_POSTFIELDS, request.body.data());
  } else if (request.method != "GET") {
    set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (rc == CURLE_OK) rc = curl.easy_perform(h);

  if (transfer.too_large) {
    return std::unexpected(fmt::format("HTTP response body exceeds {} bytes", kMaxResponseBytes));
  }
  if (rc != CURLE_OK) {
    // libcurl's error buffer is preferred because it is more specific than the code's generic
    // text.
    const std::string_view detail = error_buffer[0] != '\0' ? error_buffer : curl.easy_strerror(rc);
    return std::unexpected(redact_url_queries(detail));
  }
  // The status stays 0 when libcurl has no response code.
  curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  return std::move(transfer.response);
}

std::expected<std::shared_ptr<HttpClient>, std::string> SharedHttpClient::get() {
  // The lock is held across create, so concurrent first callers wait and then share the one client
  // built.
  std::lock_guard lock(mutex_);
  if (client_) return client_;
  auto built = HttpClient::create(timeout_);
  if (!built) return std::unexpected(built.error());
  client_ = *built;
  return client_;
}

}  // namespace hv::google_auth
