/*
 * Exercises HttpClient against a local FakeHttpServer over loopback. Each test sends one
 * HttpRequest and checks either the parsed status, reason and body, or the error text. Error text
 * must never contain a URL query that holds a token. SharedHttpClient is checked for handing one
 * client to every concurrent caller, and redact_url_queries for stripping queries from URLs inside
 * free text.
 */
#include "google_auth/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "support/fake_http_server.h"

namespace hv::google_auth {
namespace {

using testing::FakeHttpServer;
using testing::ReceivedRequest;

// Builds a complete HTTP/1.1 response whose Content-Length matches the body and which closes the
// connection, so the client knows where the body ends.
std::string reply(std::string_view status, std::string_view body) {
  return std::string("HTTP/1.1 ") + std::string(status) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + std::string(body);
}

// Uses the library's default timeout; a failed creation is recorded as a test failure through
// EXPECT_TRUE.
std::shared_ptr<HttpClient> make_client() {
  auto client = HttpClient::create(kHttpClientTimeout);
  EXPECT_TRUE(client.has_value());
  return *client;
}

// Builds a GET request. The timeout is set only when one is given, and it then replaces the
// client's own limit.
HttpRequest get(std::string url, std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
  HttpRequest request;
  request.url = std::move(url);
  request.timeout = timeout;
  return request;
}

// Binding to port 0 lets the kernel pick a free loopback port; closing the socket right after
// leaves that port with no listener, so a connect to it is refused.
unsigned short closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST(HttpClient, PostsAFormToTheFakeProviderAndReadsTheReply) {
  // The handler ignores the request and always returns the same reply; the server keeps each
  // request it received for the checks below.
  FakeHttpServer server([](const ReceivedRequest&) { return reply("200 OK", R"({"id_token":"x.y.z"})"); });
  IdentityProviderEndpoints endpoints;
  endpoints.token_base = server.base_url();

  HttpRequest request;
  request.method = "POST";
  request.url = endpoints.token_url();
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = "code=abc&grant_type=authorization_code";
  const auto response = make_client()->send(request);

  ASSERT_TRUE(response.has_value()) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->reason, "OK");
  EXPECT_EQ(response->body, R"({"id_token":"x.y.z"})");
  const auto received = server.requests();
  ASSERT_EQ(received.size(), 1u);
  // The request target is just /token, showing that token_url appends that path to token_base.
  EXPECT_TRUE(received[0].head.starts_with("POST /token HTTP/1.1\r\n")) << received[0].head;
  EXPECT_NE(received[0].head.find("\r\nContent-Type: application/x-www-form-urlencoded"), std::string::npos);
  EXPECT_EQ(received[0].body, "code=abc&grant_type=authorization_code");
}

TEST(HttpClient, AnErrorStatusIsAReplyNotAFailure) {
  FakeHttpServer server(
      [](const ReceivedRequest&) { return reply("400 Bad Request", "{\"error\":\"invalid_grant\"}"); });
  IdentityProviderEndpoints endpoints;
  endpoints.token_info_base = server.base_url();
  // A 400 comes back as a normal response value with its status and reason, not as an error.
  const auto response = make_client()->send(get(endpoints.token_info_url() + "?id_token=abc"));
  ASSERT_TRUE(response.has_value()) << response.error();
  EXPECT_EQ(response->status, 400);
  EXPECT_EQ(response->reason, "Bad Request");
  EXPECT_TRUE(server.requests().at(0).head.starts_with("GET /tokeninfo?id_token=abc HTTP/1.1"));
}

TEST(HttpClient, RequestLimitReplacesTheClientLimitAndTheErrorCarriesNoToken) {
  // An empty handler reply sends nothing back, so only the request's 200 ms deadline can end the
  // call, well before the client's own timeout.
  FakeHttpServer silent([](const ReceivedRequest&) { return std::string(); });
  const auto response = make_client()->send(
      get(silent.base_url() + "/tokeninfo?id_token=SECRET-TOKEN", std::chrono::milliseconds(200)));
  ASSERT_FALSE(response.has_value());
  EXPECT_NE(response.error().find("timed out"), std::string::npos) << response.error();
  // The token sits in the query string, so the error must carry no part of that query.
  EXPECT_EQ(response.error().find("SECRET-TOKEN"), std::string::npos) << response.error();
}

TEST(HttpClient, ConnectionFailureIsReportedWithoutTheQuery) {
  const auto response = make_client()->send(
      get("http://127.0.0.1:" + std::to_string(closed_port()) + "/x?id_token=SECRET-TOKEN"));
  ASSERT_FALSE(response.has_value());
  EXPECT_FALSE(response.error().empty());
  EXPECT_EQ(response.error().find("SECRET-TOKEN"), std::string::npos) << response.error();
}

TEST(HttpClient, OversizedReplyIsRefused) {
  FakeHttpServer server([](const ReceivedRequest&) {
    return reply("200 OK", std::string(HttpClient::kMaxResponseBytes + 1, 'a'));
  });
  const auto response = make_client()->send(get(server.base_url() + "/token"));
  ASSERT_FALSE(response.has_value());
  // The limit is 1048576 bytes, and a body just one byte over it fails the whole call.
  EXPECT_EQ(response.error(), "HTTP response body exceeds 1048576 bytes");
}

TEST(SharedHttpClient, EveryCallerGetsTheSameClient) {
  SharedHttpClient shared;
  std::vector<std::future<std::shared_ptr<HttpClient>>> callers;
  for (int i = 0; i < 8; ++i) {
    // Eight threads race the main thread for the first get. value() throws if building the client
    // failed.
    callers.push_back(std::async(std::launch::async, [&] { return shared.get().value(); }));
  }
  const auto first = shared.get().value();
  // The shared client is built with a 15 second timeout.
  EXPECT_EQ(first->timeout(), std::chrono::seconds(15));
  for (auto& caller : callers) EXPECT_EQ(caller.get(), first);
  EXPECT_NE(SharedHttpClient().get().value(), first);  // a fresh holder builds its own
}

TEST(RedactUrlQueries, Table) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"error sending request for url (https://h/tokeninfo?id_token=abc.def)",
       "error sending request for url (https://h/tokeninfo"},
      {"GET \"http://127.0.0.1:9/x?a=1&b=2\" failed", "GET \"http://127.0.0.1:9/x\" failed"},
      {"https://a/b#frag?x and https://c/d?y=1 end", "https://a/b and https://c/d end"},
      {"Could not resolve host: example.test", "Could not resolve host: example.test"},
      {"no url? here", "no url? here"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_url_queries(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace hv::google_auth
