#include "base/tls_server_config.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/system/system_error.hpp>

#include "base/openssl_error.h"
#include "base/openssl_ptr.h"

namespace hv::base {
namespace {

// TLS 1.2 suites: ephemeral ECDH with an AEAD cipher only. CBC suites are open to padding-oracle timing
// attacks, and every TLS 1.2 phone client has AES-GCM. TLS 1.3 suites are left at the library's defaults.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-CHACHA20-POLY1305";

// DER that parses but leaves bytes behind is refused: the file is not what it claims to be.
X509Ptr parse_certificate(const std::vector<std::uint8_t>& der) {
  const unsigned char* p = der.data();
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (cert && p != der.data() + der.size()) return nullptr;
  return cert;
}

// Only PKCS#8: a bare SEC1 or PKCS#1 key is refused even though OpenSSL could read it.
EvpPkeyPtr parse_pkcs8_key(const std::vector<std::uint8_t>& der) {
  const unsigned char* p = der.data();
  Pkcs8Ptr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
  if (!info || p != der.data() + der.size()) return nullptr;
  return EvpPkeyPtr(EVP_PKCS82PKEY(info.get()));
}

}  // namespace

std::expected<std::shared_ptr<const TlsServerConfig>, std::string> build_tls_server_config(
    const TlsIdentity& identity) {
  // OpenSSL 3 loads its default provider process-wide on first use; there is nothing to install here.
  ERR_clear_error();
  try {
    boost::asio::ssl::context context(boost::asio::ssl::context::tls_server);
    SSL_CTX* native = context.native_handle();
    if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION) != 1) {
      return std::unexpected(take_openssl_error("cannot set the TLS versions"));
    }
    if (SSL_CTX_set_cipher_list(native, kTls12Ciphers) != 1) {
      return std::unexpected(take_openssl_error("cannot set the TLS 1.2 cipher suites"));
    }
    // Phones present no certificate; they prove themselves inside the protocols (PIN or token).
    SSL_CTX_set_verify(native, SSL_VERIFY_NONE, nullptr);

    X509Ptr cert = parse_certificate(identity.cert_der);
    if (!cert) return std::unexpected(take_openssl_error("invalid certificate DER"));
    EvpPkeyPtr key = parse_pkcs8_key(identity.key_der);
    if (!key) return std::unexpected(take_openssl_error("invalid PKCS#8 private key DER"));
    if (SSL_CTX_use_certificate(native, cert.get()) != 1 || SSL_CTX_use_PrivateKey(native, key.get()) != 1 ||
        SSL_CTX_check_private_key(native) != 1) {
      return std::unexpected(take_openssl_error("the private key does not match the certificate"));
    }
    return std::make_shared<const TlsServerConfig>(std::move(context));
  } catch (const boost::system::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace hv::base
