/*
 * Builds a self-signed ECDSA P-256 certificate and its PKCS#8 key, both in DER, with the
 * fingerprint as hex SHA-256 of the certificate bytes. Each helper returns false or null when an
 * OpenSSL call fails. generate_tls_identity turns any such failure into an error carrying
 * take_openssl_error's text for that step.
 */
#include "base/tls_identity.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <boost/asio/ip/address.hpp>
#include <optional>

#include "base/openssl_error.h"
#include "base/openssl_ptr.h"
#include "base/random.h"
#include "base/sha256.h"

namespace hv::base {
namespace {

// What the certificate says about itself; phones trust the fingerprint alone, so nothing of the PC goes
// into the subject.
constexpr const char* kSubjectCommonName = "self-signed";
// Wide enough that no clock, however wrong, falls outside it.
constexpr const char* kNotBefore = "19750101000000Z";
constexpr const char* kNotAfter = "40960101000000Z";

// This wraps the text that take_openssl_error builds from `what` as the error branch of the
// result.
std::unexpected<std::string> fail(std::string_view what) {
  return std::unexpected(take_openssl_error(what));
}

std::optional<boost::asio::ip::address> parse_ip(std::string_view name) {
  // A scoped address such as "fe80::1%eth0" fails here and is then treated as a DNS name.
  if (name.find('%') != std::string_view::npos) return std::nullopt;  // a scoped address is no plain IP
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(std::string(name), ec);
  if (ec) return std::nullopt;
  return address;
}

bool is_plain_ascii(std::string_view name) {
  // A dNSName is an IA5String, which holds ASCII only.
  return std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

GeneralNamePtr make_general_name(std::string_view name) {
  int type = GEN_DNS;
  int asn1_type = V_ASN1_IA5STRING;
  std::string bytes(name);
  if (auto ip = parse_ip(name)) {
    type = GEN_IPADD;
    asn1_type = V_ASN1_OCTET_STRING;
    if (ip->is_v4()) {
      auto octets = ip->to_v4().to_bytes();
      bytes.assign(octets.begin(), octets.end());
    } else {
      auto octets = ip->to_v6().to_bytes();
      bytes.assign(octets.begin(), octets.end());
    }
  }
  GeneralNamePtr entry(GENERAL_NAME_new());
  Asn1StringPtr value(ASN1_STRING_type_new(asn1_type));
  if (!entry || !value || ASN1_STRING_set(value.get(), bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // On failure both smart pointers free what they hold.
    return nullptr;
  }
  // set0 takes ownership of the string, hence release.
  GENERAL_NAME_set0_value(entry.get(), type, value.release());
  return entry;
}

bool add_subject_alt_names(X509* cert, const std::vector<std::string_view>& names) {
  GeneralNamesPtr list(sk_GENERAL_NAME_new_null());
  if (!list) return false;
  for (auto name : names) {
    GeneralNamePtr entry = make_general_name(name);
    // When the push fails, `entry` still owns the name and frees it.
    if (!entry || !sk_GENERAL_NAME_push(list.get(), entry.get())) return false;
    entry.release();  // owned by the list now
  }
  // The add1 call encodes the list into the extension, so `list` is still freed here.
  return X509_add1_ext_i2d(cert, NID_subject_alt_name, list.get(), 0, X509V3_ADD_DEFAULT) == 1;
}

bool set_random_serial(X509* cert) {
  std::array<std::uint8_t, 16> raw;
  csprng_fill(raw);
  // Clearing the top bit keeps the DER INTEGER positive, and setting 0x40 keeps the leading byte
  // nonzero. So 0xFF becomes 0x7F and 0x00 becomes 0x40, and the serial is always 16 bytes and
  // never zero.
  raw[0] = static_cast<std::uint8_t>((raw[0] & 0x7f) | 0x40);  // positive, and never zero
  BignumPtr serial(BN_bin2bn(raw.data(), raw.size(), nullptr));
  return serial && BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)) != nullptr;
}

bool set_subject_and_issuer(X509* cert) {
  X509NamePtr name(X509_NAME_new());
  // One name serves as both subject and issuer, as a self-signed certificate needs.
  return name &&
         X509_NAME_add_entry_by_NID(name.get(), NID_commonName, MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char*>(kSubjectCommonName), -1, -1,
                                    0) == 1 &&
         X509_set_subject_name(cert, name.get()) == 1 && X509_set_issuer_name(cert, name.get()) == 1;
}

template <typename T, typename Encode>
std::vector<std::uint8_t> to_der(T* object, Encode encode) {
  // The first call, with a null output, gives the length. The second writes and advances the
  // pointer it is handed, so it gets a copy of der.data(). An empty vector signals failure.
  int length = encode(object, nullptr);
  if (length <= 0) return {};
  std::vector<std::uint8_t> der(static_cast<std::size_t>(length));
  unsigned char* out = der.data();
  if (encode(object, &out) != length) return {};
  return der;
}

}  // namespace

std::expected<TlsIdentity, std::string> generate_tls_identity(std::string_view lan_address,
                                                              std::string_view pc_name) {
  std::vector<std::string_view> names = {"localhost", "127.0.0.1"};
  if (is_plain_ascii(pc_name)) names.push_back(pc_name);
  if (lan_address != "127.0.0.1") names.push_back(lan_address);

  EvpPkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return fail("cannot generate an ECDSA P-256 key");

  X509Ptr cert(X509_new());
  // The chain stops at the first failed step, and X509Ptr frees the partial certificate.
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1 || !set_random_serial(cert.get()) ||
      !set_subject_and_issuer(cert.get()) ||
      ASN1_TIME_set_string_X509(X509_getm_notBefore(cert.get()), kNotBefore) != 1 ||
      ASN1_TIME_set_string_X509(X509_getm_notAfter(cert.get()), kNotAfter) != 1 ||
      X509_set_pubkey(cert.get(), key.get()) != 1 || !add_subject_alt_names(cert.get(), names)) {
    return fail("cannot build the certificate");
  }
  // Signing with the certificate's own key is what makes it self-signed; X509_sign returns the
  // signature size, which is positive on success.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return fail("cannot sign the certificate");

  Pkcs8Ptr pkcs8(EVP_PKEY2PKCS8(key.get()));
  if (!pkcs8) return fail("cannot encode the key as PKCS#8");

  TlsIdentity identity;
  identity.cert_der = to_der(cert.get(), i2d_X509);
  identity.key_der = to_der(pkcs8.get(), i2d_PKCS8_PRIV_KEY_INFO);
  // An empty result from to_der means that encoding failed.
  if (identity.cert_der.empty() || identity.key_der.empty()) return fail("cannot encode the identity");
  // The fingerprint is taken over the exact DER bytes that are stored and served.
  identity.fingerprint = sha256_hex(identity.cert_der);
  return identity;
}

}  // namespace hv::base
