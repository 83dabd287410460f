#pragma once

#include <boost/asio/ssl/context.hpp>
#include <expected>
#include <memory>
#include <string>

#include "base/tls_identity.h"

namespace hv::base {

// The server side of every TLS listener: TLS 1.3, and TLS 1.2 with forward-secret AEAD suites only; no
// client certificate, no ALPN, the PC's one self-signed certificate. Built once per listener and shared by
// all of its connections; nothing changes it after build_tls_server_config returns.
class TlsServerConfig {
 public:
  explicit TlsServerConfig(boost::asio::ssl::context context) : context_(std::move(context)) {}

  // Asio's stream constructor wants a non-const context, though a stream only reads it.
  boost::asio::ssl::context& context() const { return context_; }

 private:
  mutable boost::asio::ssl::context context_;
};

// The TLS library's error text when it refuses the certificate or the key (not DER, not PKCS#8, or a key
// that does not belong to the certificate).
std::expected<std::shared_ptr<const TlsServerConfig>, std::string> build_tls_server_config(
    const TlsIdentity& identity);

}  // namespace hv::base
