/*
 * Tests bind_tls_listener and the server TLS configuration from build_tls_server_config. bind_now
 * runs the coroutine bind to completion on a caller's io_context, so each test reads a finished
 * result. The first group covers port zero, a port that stays taken, a retry that succeeds once
 * the port is freed, and address texts that must be refused. The TlsHandshake fixture makes a
 * fresh identity and configuration for each test. Its handshake() accepts and handshakes on a
 * second thread while the test thread connects as a client with a chosen protocol range and cipher
 * list, then reports the version, ALPN and certificate fingerprint each side saw.
 */
#include "base/tls_listener.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <optional>
#include <thread>

#include "base/sha256.h"
#include "base/tls_identity.h"
#include "base/tls_server_config.h"

namespace hv::base {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using asio::ip::tcp;
using namespace std::chrono_literals;

// Blocks the calling thread until the bind coroutine ends. Any other work queued on `io`, such as
// a test's release timer, runs during the same call.
std::expected<tcp::acceptor, std::string> bind_now(asio::io_context& io, std::string address, int attempts,
                                                   std::chrono::milliseconds pause) {
  // Stays empty until the coroutine stores its outcome; the optional lets the expected be built in
  // place once the awaited value exists.
  std::optional<std::expected<tcp::acceptor, std::string>> result;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        result.emplace(co_await bind_tls_listener(std::move(address), attempts, pause));
      },
      asio::detached);
  // run() returns only when nothing is left on `io`, which covers every retry pause of the bind.
  io.run();
  // Without restart, a later bind_now on the same context would return from run() at once and
  // leave `result` empty; UnparsableAddressIsAnError relies on this reuse.
  io.restart();
  return std::move(*result);
}

TEST(BindTlsListener, PortZeroGetsAFreePort) {
  asio::io_context io;
  // Port zero asks the system for any free port, so a single attempt already succeeds and the
  // retry settings never come into play.
  auto acceptor = bind_now(io, "127.0.0.1:0", 10, 200ms);
  ASSERT_TRUE(acceptor.has_value()) << acceptor.error();
  EXPECT_NE(acceptor->local_endpoint().port(), 0);
  EXPECT_EQ(acceptor->local_endpoint().address().to_string(), "127.0.0.1");
}

TEST(BindTlsListener, TakenPortFailsWithTheLastError) {
  asio::io_context io;
  // Binding port zero finds a free port, and the holder keeps it occupied for the whole test.
  tcp::acceptor holder(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = holder.local_endpoint().port();
  // Three attempts with a 1 ms pause keep the test short; the error checked is the message from
  // the final failed attempt.
  auto result = bind_now(io, "127.0.0.1:" + std::to_string(port), 3, 1ms);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Address already in use");
}

TEST(BindTlsListener, RetriesUntilThePortIsFreed) {
  asio::io_context io;
  tcp::acceptor holder(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = holder.local_endpoint().port();
  // The holder lets go between the first attempt (at once) and the second (after the pause).
  asio::steady_timer release(io, 20ms);
  // The handler runs inside bind_now's io.run(), on this same thread, 20 ms in.
  release.async_wait([&](auto) { holder.close(); });
  auto result = bind_now(io, "127.0.0.1:" + std::to_string(port), 10, 200ms);
  ASSERT_TRUE(result.has_value()) << result.error();
  // The same port number shows that the retry took the freed port and did not move to another one.
  EXPECT_EQ(result->local_endpoint().port(), port);
}

TEST(BindTlsListener, UnparsableAddressIsAnError) {
  asio::io_context io;
  // The texts cover: nothing at all, no port, an empty port, a port above 65535, a host name in
  // place of a numeric address, and a port with trailing junk.
  for (const char* text : {"", "0.0.0.0", "0.0.0.0:", "0.0.0.0:70000", "localhost:1", "0.0.0.0:1x"}) {
    EXPECT_FALSE(bind_now(io, text, 2, 1ms).has_value()) << text;
  }
  // An IPv6 address is written in brackets before its port.
  auto v6 = bind_now(io, "[::1]:0", 1, 1ms);
  if (v6) {  // hosts without IPv6 may refuse the bind
    EXPECT_TRUE(v6->local_endpoint().address().is_v6());
  }
}

// --- handshakes against a listener built from the shared configuration --------------------------------

struct ServerSide {
  // Set by the server handshake; version and alpn are filled only when it succeeded, so they stay
  // 0 and empty otherwise.
  boost::system::error_code error;
  int version = 0;
  std::string alpn;
};

// Mirrors ServerSide, plus the SHA-256 hex of the certificate the server presented.
struct ClientSide {
  boost::system::error_code error;
  int version = 0;
  std::string peer_fingerprint;
  std::string alpn;
};

class TlsHandshake : public ::testing::Test {
 protected:
  // ASSERT_* inside SetUp ends the test before its body runs, so every test body starts with a
  // valid identity_ and config_.
  void SetUp() override {
    auto made = generate_tls_identity("127.0.0.1", "test-pc");
    ASSERT_TRUE(made.has_value()) << made.error();
    identity_ = std::move(*made);
    auto config = build_tls_server_config(identity_);
    ASSERT_TRUE(config.has_value()) << config.error();
    config_ = *config;
  }

  // One connection: the server side runs on its own thread, the client here.
  // `tls12_ciphers`, when given, is the only TLS 1.2 suite list the client offers.
  std::pair<ServerSide, ClientSide> handshake(int client_min, int client_max, bool security_level_zero,
                                              const char* tls12_ciphers = nullptr) {
    asio::io_context io;
    // One attempt is enough because port zero does not collide.
    auto acceptor = bind_now(io, "127.0.0.1:0", 1, 1ms);
    EXPECT_TRUE(acceptor.has_value());
    const tcp::endpoint endpoint = acceptor->local_endpoint();

    ServerSide server;
    // accept() blocks, so it cannot share a thread with the client's connect. The lambda captures
    // by reference, which is why the thread is joined before the function returns.
    std::thread server_thread([&] {
      tcp::socket socket = acceptor->accept();
      // The stream only borrows the socket, and the socket closes when the lambda ends.
      ssl::stream<tcp::socket&> stream(socket, config_->context());
      stream.handshake(ssl::stream_base::server, server.error);
      if (!server.error) {
        server.version = SSL_version(stream.native_handle());
        server.alpn = selected_alpn(stream.native_handle());
      }
    });

    ssl::context client_context(ssl::context::tls_client);
    SSL_CTX* native = client_context.native_handle();
    SSL_CTX_set_min_proto_version(native, client_min);
    SSL_CTX_set_max_proto_version(native, client_max);
    if (security_level_zero) {
      // Lowers the client's own limits so it can still offer TLS 1.1; any refusal then comes from
      // the server's minimum.
      SSL_CTX_set_security_level(native, 0);
      SSL_CTX_set_cipher_list(native, "DEFAULT:@SECLEVEL=0");
    }
    if (tls12_ciphers != nullptr) {
      // This runs after the security-level list, so it replaces that list. A result of 1 shows
      // that OpenSSL accepted the suite name, so a failed handshake later cannot be blamed on an
      // empty client list.
      EXPECT_EQ(SSL_CTX_set_cipher_list(native, tls12_ciphers), 1);
    }
    // ALPN names in their wire form, each preceded by its length byte; the size minus one drops
    // the literal's terminating nul.
    static const unsigned char kOfferedAlpn[] = "\x02h2\x08http/1.1";
    SSL_CTX_set_alpn_protos(native, kOfferedAlpn, sizeof kOfferedAlpn - 1);

    ClientSide client;
    tcp::socket socket(io);
    socket.connect(endpoint);
    ssl::stream<tcp::socket&> stream(socket, client_context);
    stream.handshake(ssl::stream_base::client, client.error);
    if (!client.error) {
      client.version = SSL_version(stream.native_handle());
      client.alpn = selected_alpn(stream.native_handle());
      // The get1 call hands over a reference, which X509_free releases. With `der` null, i2d_X509
      // allocates the buffer that OPENSSL_free releases.
      if (X509* peer = SSL_get1_peer_certificate(stream.native_handle())) {
        unsigned char* der = nullptr;
        int length = i2d_X509(peer, &der);
        // Hex SHA-256 over the DER bytes, the same form the identity's fingerprint is checked
        // against below.
        client.peer_fingerprint =
            sha256_hex(std::span<const std::uint8_t>(der, static_cast<std::size_t>(length)));
        OPENSSL_free(der);
        X509_free(peer);
      }
    }
    server_thread.join();  // before the client closes, so the server side finishes its handshake
    return {server, client};
  }

  // With nothing negotiated, length stays 0 and the result is an empty string.
  static std::string selected_alpn(SSL* ssl) {
    const unsigned char* data = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(ssl, &data, &length);
    return std::string(reinterpret_cast<const char*>(data), length);
  }

  TlsIdentity identity_;
  std::shared_ptr<const TlsServerConfig> config_;
};

TEST_F(TlsHandshake, ConfigurationAllowsTls12And13WithoutClientCertificates) {
  SSL_CTX* native = config_->context().native_handle();
  EXPECT_EQ(SSL_CTX_get_min_proto_version(native), TLS1_2_VERSION);
  EXPECT_EQ(SSL_CTX_get_max_proto_version(native), TLS1_3_VERSION);
  // VERIFY_NONE means the server never asks a client for a certificate.
  EXPECT_EQ(SSL_CTX_get_verify_mode(native), SSL_VERIFY_NONE);
}

TEST_F(TlsHandshake, ModernClientsSeeTheIdentityCertificate) {
  for (int version : {TLS1_3_VERSION, TLS1_2_VERSION}) {
    // Failures are labelled with the numeric version, because the loop runs the same checks twice.
    SCOPED_TRACE(version);
    auto [server, client] = handshake(version, version, false);
    ASSERT_FALSE(server.error) << server.error.message();
    ASSERT_FALSE(client.error) << client.error.message();
    EXPECT_EQ(server.version, version);
    EXPECT_EQ(client.version, version);
    EXPECT_EQ(client.peer_fingerprint, identity_.fingerprint);
    // Checks both the stored fingerprint and one recomputed from the identity's DER, so the stored
    // value has to match the certificate actually served.
    EXPECT_EQ(client.peer_fingerprint, sha256_hex(identity_.cert_der));
    EXPECT_EQ(server.alpn, "");  // the client offered protocols; the server picks none
    EXPECT_EQ(client.alpn, "");
  }
}

TEST_F(TlsHandshake, Tls11ClientIsRefusedByTheServerMinimum) {
  // Security level zero is needed only on the client, so that it offers TLS 1.1 at all.
  auto [server, client] = handshake(TLS1_1_VERSION, TLS1_1_VERSION, true);
  ASSERT_TRUE(server.error);
  // The text checked is OpenSSL's reason string for a version below the server's minimum.
  EXPECT_NE(server.error.message().find("unsupported protocol"), std::string::npos) << server.error.message();
  EXPECT_TRUE(client.error);
}

TEST_F(TlsHandshake, Tls12OffersOnlyForwardSecretAeadSuites) {
  struct Case {
    const char* client_suite;
    bool accepted;
  };
  const Case cases[] = {
      {"ECDHE-ECDSA-AES128-GCM-SHA256", true},
      {"ECDHE-ECDSA-AES256-GCM-SHA384", true},
      {"ECDHE-ECDSA-CHACHA20-POLY1305", true},
      {"ECDHE-ECDSA-AES128-SHA256", false},  // CBC with HMAC
      {"ECDHE-ECDSA-AES256-SHA", false},
      {"ECDHE-ECDSA-AES128-CCM", false},  // AEAD, but not one the phones need
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.client_suite);
    // Pinning both ends of the range to TLS 1.2 leaves the client's suite list as the only thing
    // the server can accept or reject; TLS 1.3 suites are set separately and play no part.
    auto [server, client] = handshake(TLS1_2_VERSION, TLS1_2_VERSION, false, c.client_suite);
    EXPECT_EQ(!server.error, c.accepted) << server.error.message();
    EXPECT_EQ(!client.error, c.accepted) << client.error.message();
    if (!c.accepted) {
      // A refused suite has to fail for the expected reason on the server side, not for some other
      // reason.
      EXPECT_NE(server.error.message().find("no shared cipher"), std::string::npos) << server.error.message();
    }
  }
}

}  // namespace
}  // namespace hv::base
