/*
 * Tests TLS identity generation, loading, persistence and server-config building, relying on
 * OpenSSL's own parsing of the produced DER. generate_tls_identity is checked for its subject
 * alternative names, key type, signature, subject, validity and absent extensions. The
 * LoadOrCreateTlsIdentity fixture runs load_or_create_tls_identity in a temporary data folder. It
 * stages stored certificate and key files beforehand, writes through the Linux private-file writer
 * and captures lines from the base logger. build_tls_server_config must accept a generated
 * identity and refuse mismatched or malformed ones with an error text.
 */
#include "base/tls_identity.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <boost/asio/ip/address.hpp>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "base/sha256.h"
#include "base/tls_server_config.h"
#include "platform_linux/linux_private_files.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"

namespace hv::base {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Deleter for Cert, so every parsed certificate is freed with X509_free when its pointer goes out
// of scope.
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using Cert = std::unique_ptr<X509, X509Free>;

// Parses DER into a certificate, which is null on failure. d2i_X509 advances p past what it read,
// so the check that p reached the end catches trailing bytes.
Cert parse_cert(const Bytes& der) {
  const unsigned char* p = der.data();
  Cert cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  EXPECT_EQ(p, der.data() + der.size());
  return cert;
}

// The subject alternative names as "DNS:name" / "IP:address", in certificate order.
std::vector<std::string> alt_names(X509* cert) {
  std::vector<std::string> out;
  // X509_get_ext_d2i returns a decoded copy of the extension, or null when there is none, which
  // the loop condition handles; the copy is freed after the loop.
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* n = sk_GENERAL_NAME_value(names, i);
    // Every name is read through the ia5 union member; DNS names and IP addresses are both ASN1
    // strings, so data and length hold either the text or the raw address bytes.
    const unsigned char* data = ASN1_STRING_get0_data(n->d.ia5);
    const int length = ASN1_STRING_length(n->d.ia5);
    if (n->type == GEN_DNS) {
      out.push_back("DNS:" + std::string(reinterpret_cast<const char*>(data), length));
    } else if (n->type == GEN_IPADD && length == 4) {
      out.push_back(fmt::format("IP:{}.{}.{}.{}", data[0], data[1], data[2], data[3]));
    } else if (n->type == GEN_IPADD && length == 16) {
      boost::asio::ip::address_v6::bytes_type bytes;
      std::copy(data, data + 16, bytes.begin());
      out.push_back("IP:" + boost::asio::ip::address_v6(bytes).to_string());
    } else {
      // Any other name type appears as other, so an unexpected entry makes the comparison fail.
      out.push_back("other");
    }
  }
  GENERAL_NAMES_free(names);
  return out;
}

// Formats an ASN1 time as UTC text; std::tm counts years from 1900 and months from 0, hence the
// additions.
std::string utc_text(const ASN1_TIME* t) {
  std::tm tm{};
  EXPECT_EQ(ASN1_TIME_to_tm(t, &tm), 1);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

TEST(GenerateTlsIdentity, NamesInOrderWithTheirTypes) {
  struct Case {
    const char* lan;
    std::string pc;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"192.168.1.20",
       "DESKTOP-7Q2",
       {"DNS:localhost", "IP:127.0.0.1", "DNS:DESKTOP-7Q2", "IP:192.168.1.20"}},
      {"127.0.0.1", "DESKTOP-7Q2", {"DNS:localhost", "IP:127.0.0.1", "DNS:DESKTOP-7Q2"}},
      {"10.0.0.2", "", {"DNS:localhost", "IP:127.0.0.1", "DNS:", "IP:10.0.0.2"}},  // empty name kept
      {"10.0.0.2", "10.0.0.9", {"DNS:localhost", "IP:127.0.0.1", "IP:10.0.0.9", "IP:10.0.0.2"}},
      {"10.0.0.2", "fd00::1", {"DNS:localhost", "IP:127.0.0.1", "IP:fd00::1", "IP:10.0.0.2"}},
      {"10.0.0.2", "M\xC3\xA1y-t\xC3\xADnh", {"DNS:localhost", "IP:127.0.0.1", "IP:10.0.0.2"}},  // not ASCII
  };
  for (const auto& c : cases) {
    // Each case generates a fresh identity, and error() is printed only if generation failed.
    auto identity = generate_tls_identity(c.lan, c.pc);
    ASSERT_TRUE(identity.has_value()) << identity.error();
    Cert cert = parse_cert(identity->cert_der);
    ASSERT_TRUE(cert);
    EXPECT_EQ(alt_names(cert.get()), c.names) << c.lan << " / " << c.pc;
  }
}

TEST(GenerateTlsIdentity, SelfSignedP256LeafWithFixedSubjectAndWideValidity) {
  auto identity = generate_tls_identity("192.168.1.20", "DESKTOP-7Q2");
  ASSERT_TRUE(identity.has_value()) << identity.error();
  // The fingerprint is the SHA-256 hex of the certificate DER.
  EXPECT_EQ(identity->fingerprint, sha256_hex(identity->cert_der));
  Cert cert = parse_cert(identity->cert_der);
  ASSERT_TRUE(cert);

  EVP_PKEY* key = X509_get0_pubkey(cert.get());
  ASSERT_NE(key, nullptr);
  // The key must be EC on the prime256v1 curve, and the certificate must be signed with ECDSA over
  // SHA-256.
  EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_EC);
  char group[64] = {};
  ASSERT_EQ(EVP_PKEY_get_group_name(key, group, sizeof group, nullptr), 1);
  EXPECT_STREQ(group, "prime256v1");
  EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_ecdsa_with_SHA256);
  // Verifying against the certificate's own public key, together with equal subject and issuer,
  // shows that it is self-signed.
  EXPECT_EQ(X509_verify(cert.get(), key), 1);
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert.get()), X509_get_issuer_name(cert.get())), 0);

  // One common name, the same for every PC.
  X509_NAME* subject = X509_get_subject_name(cert.get());
  ASSERT_EQ(X509_NAME_entry_count(subject), 1);
  EXPECT_EQ(OBJ_obj2nid(X509_NAME_ENTRY_get_object(X509_NAME_get_entry(subject, 0))), NID_commonName);
  // A second identity for another LAN address and PC has the same subject but a different
  // fingerprint.
  auto other = generate_tls_identity("10.1.1.1", "OTHER-PC");
  ASSERT_TRUE(other.has_value());
  Cert other_cert = parse_cert(other->cert_der);
  EXPECT_EQ(X509_NAME_cmp(subject, X509_get_subject_name(other_cert.get())), 0);
  EXPECT_NE(other->fingerprint, identity->fingerprint);

  // Validity runs from 1975 to the year 4096.
  EXPECT_EQ(utc_text(X509_get0_notBefore(cert.get())), "1975-01-01 00:00:00");
  EXPECT_EQ(utc_text(X509_get0_notAfter(cert.get())), "4096-01-01 00:00:00");

  // X509_check_ca gives 0 for a non-CA certificate, and each extension lookup returns a negative
  // index when the extension is absent.
  EXPECT_EQ(X509_check_ca(cert.get()), 0);
  EXPECT_LT(X509_get_ext_by_NID(cert.get(), NID_key_usage, -1), 0);
  EXPECT_LT(X509_get_ext_by_NID(cert.get(), NID_ext_key_usage, -1), 0);
  EXPECT_LT(X509_get_ext_by_NID(cert.get(), NID_basic_constraints, -1), 0);

  // The key is PKCS#8 and belongs to the certificate.
  const unsigned char* p = identity->key_der.data();
  // d2i_PKCS8_PRIV_KEY_INFO must consume every byte, so the key is PKCS#8 DER with nothing after
  // it.
  PKCS8_PRIV_KEY_INFO* info =
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(identity->key_der.size()));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(p, identity->key_der.data() + identity->key_der.size());
  PKCS8_PRIV_KEY_INFO_free(info);
  // A generated identity must be accepted as a server config; the refusal cases appear in
  // BuildTlsServerConfig.
  EXPECT_TRUE(build_tls_server_config(*identity).has_value());
}

// --- load_or_create_tls_identity -------------------------------------------------------------------

Bytes read_file(const fs::path& path) {
  // A missing file gives an empty vector; the extra parentheses stop the declaration from parsing
  // as a function.
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const Bytes& bytes) {
  // trunc replaces any old content, so a staged file holds exactly the given bytes, including zero
  // bytes.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

unsigned mode_of(const fs::path& p) {
  struct stat info {};
  EXPECT_EQ(::stat(p.c_str(), &info), 0) << p;
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file
  // type.
  return info.st_mode & 07777;
}

// The same key as SEC1 "EC PRIVATE KEY" DER instead of PKCS#8.
Bytes to_sec1(const Bytes& pkcs8) {
  const unsigned char* p = pkcs8.data();
  // d2i_AutoPrivateKey detects the input format; i2d_PrivateKey allocates the output buffer, which
  // is freed once copied.
  EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(pkcs8.size()));
  unsigned char* out = nullptr;
  int length = i2d_PrivateKey(key, &out);
  Bytes sec1(out, out + length);
  OPENSSL_free(out);
  EVP_PKEY_free(key);
  return sec1;
}

class LoadOrCreateTlsIdentity : public ::testing::Test {
 protected:
  // Every run uses the same LAN address and PC name, so only the stored files differ between runs.
  std::expected<TlsIdentity, std::string> run() {
    return load_or_create_tls_identity(files_, folder_, "192.168.1.20", "DESKTOP-7Q2");
  }
  fs::path cert_path() const { return folder_ / "tls_cert.der"; }
  fs::path key_path() const { return folder_ / "tls_key.der"; }

  // Lists any file in the data folder besides the two identity files, such as a temporary file
  // left by a write; a missing folder gives none.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    if (!fs::is_directory(folder_)) return names;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      auto name = entry.path().filename().string();
      if (name != "tls_cert.der" && name != "tls_key.der") names.push_back(name);
    }
    return names;
  }

  // Declared before root_, which is initialised from it; member order sets initialisation order.
  hv::testing::TempFolder temp_;
  const fs::path root_ = temp_.path();
  // Not const, so a test can point the data folder elsewhere before calling run.
  fs::path folder_ = root_ / "data";
  platform::LinuxPrivateFiles files_;
  // Captures lines from the base logger as the level followed by the message.
  testing::LogCapture log_{"base"};
};

TEST_F(LoadOrCreateTlsIdentity, StoredFilesThatAreNotAValidPairAreReplaced) {
  // Two identities give a valid certificate and a key that belongs to a different certificate.
  const auto a = generate_tls_identity("127.0.0.1", "A");
  const auto b = generate_tls_identity("127.0.0.1", "B");
  ASSERT_TRUE(a && b);
  struct Case {
    const char* name;
    std::function<void(const fs::path& cert, const fs::path& key)> stage;
    bool warns;
  };
  // Only cases where both files exist but do not form a valid pair warn; a missing file just leads
  // to a new identity.
  const Case cases[] = {
      {"nothing stored", [](auto&, auto&) {}, false},
      {"only the certificate", [&](auto& cert, auto&) { write_file(cert, a->cert_der); }, false},
      {"only the key", [&](auto&, auto& key) { write_file(key, a->key_der); }, false},
      {"key of another certificate",
       [&](auto& cert, auto& key) {
         write_file(cert, a->cert_der);
         write_file(key, b->key_der);
       },
       true},
      {"key not PKCS#8",
       [&](auto& cert, auto& key) {
         write_file(cert, a->cert_der);
         write_file(key, to_sec1(a->key_der));
       },
       true},
      {"certificate not DER",
       [&](auto& cert, auto& key) {
         write_file(cert, {'n', 'o', 'p', 'e'});
         write_file(key, a->key_der);
       },
       true},
      {"both empty",
       [&](auto& cert, auto& key) {
         write_file(cert, {});
         write_file(key, {});
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty data folder, so files from an earlier case cannot be loaded.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    c.stage(cert_path(), key_path());
    // Discards lines logged by the previous case.
    log_.clear();

    auto identity = run();
    ASSERT_TRUE(identity.has_value()) << identity.error();
    // A different fingerprint shows the staged identity was not reused.
    EXPECT_NE(identity->fingerprint, a->fingerprint);
    EXPECT_EQ(read_file(cert_path()), identity->cert_der);
    EXPECT_EQ(read_file(key_path()), identity->key_der);
    // Both files are written owner read and write only.
    EXPECT_EQ(mode_of(cert_path()), 0600u);
    EXPECT_EQ(mode_of(key_path()), 0600u);
    EXPECT_TRUE(leftovers().empty());

    std::vector<std::string> expected;
    // The log shows the first 16 hex digits of the fingerprint followed by an ellipsis.
    if (c.warns) expected.push_back("warning Persisted TLS identity invalid; regenerating");
    expected.push_back(
        "info Generated and persisted new TLS identity (fp=" + identity->fingerprint.substr(0, 16) + "...)");
    EXPECT_EQ(log_.lines(), expected);
  }
}

TEST_F(LoadOrCreateTlsIdentity, ValidFilesAreLoadedOnEveryStart) {
  // The first run finds nothing and generates an identity; the later runs must load it.
  auto first = run();
  ASSERT_TRUE(first.has_value()) << first.error();
  const Bytes stored_cert = read_file(cert_path());
  log_.clear();

  for (int start = 0; start < 2; ++start) {
    auto again = run();
    ASSERT_TRUE(again.has_value()) << again.error();
    // The loaded fingerprint matches one recomputed from the stored certificate bytes.
    EXPECT_EQ(again->fingerprint, sha256_hex(stored_cert));
    EXPECT_EQ(again->cert_der, first->cert_der);
    EXPECT_EQ(again->key_der, first->key_der);
  }
  const std::string loaded =
      "info Loaded persisted TLS identity (fp=" + first->fingerprint.substr(0, 16) + "...)";
  EXPECT_EQ(log_.lines(), (std::vector<std::string>{loaded, loaded}));
  // Loading leaves the stored certificate unchanged.
  EXPECT_EQ(read_file(cert_path()), stored_cert);
}

TEST_F(LoadOrCreateTlsIdentity, MissingDataFolderIsCreatedOwnerOnly) {
  // Two folder levels below the temporary root that do not yet exist.
  folder_ = root_ / "config" / "Halvorantis";
  auto identity = run();
  ASSERT_TRUE(identity.has_value()) << identity.error();
  // Each created folder level gets mode 0700.
  EXPECT_EQ(mode_of(root_ / "config"), 0700u);
  EXPECT_EQ(mode_of(folder_), 0700u);
  EXPECT_EQ(mode_of(key_path()), 0600u);
  EXPECT_EQ(read_file(key_path()), identity->key_der);
}

TEST_F(LoadOrCreateTlsIdentity, UnwritableDataFolderGivesANewIdentityEachStart) {
  // A regular file where the folder should be makes both writes fail.
  write_file(folder_, {'x'});  // a regular file where the folder should be
  std::string previous;
  for (int start = 0; start < 2; ++start) {
    log_.clear();
    auto identity = run();
    ASSERT_TRUE(identity.has_value()) << identity.error();
    // Nothing can be stored, so every start generates a different identity; the first start
    // compares against an empty string.
    EXPECT_NE(identity->fingerprint, previous);
    previous = identity->fingerprint;
    // Each write failure is logged as a warning with the system error text, and the final info
    // line is still written.
    EXPECT_EQ(log_.lines(), (std::vector<std::string>{
                                "warning Failed to persist TLS cert: Not a directory",
                                "warning Failed to persist TLS key: Not a directory",
                                "info Generated and persisted new TLS identity (fp=" +
                                    identity->fingerprint.substr(0, 16) + "...)",
                            }));
  }
  // The file in the folder's place is left untouched.
  EXPECT_EQ(read_file(folder_), Bytes{'x'});
}

TEST(BuildTlsServerConfig, RefusesWhatTheLibraryRefuses) {
  auto a = generate_tls_identity("127.0.0.1", "A");
  auto b = generate_tls_identity("127.0.0.1", "B");
  ASSERT_TRUE(a && b);
  struct Case {
    const char* name;
    TlsIdentity identity;
  };
  // A valid certificate with one zero byte appended.
  Bytes trailing = a->cert_der;
  trailing.push_back(0);
  // The TlsIdentity fields are certificate DER, key DER and fingerprint; only the first two vary
  // here.
  const Case cases[] = {
      {"mismatched key", {a->cert_der, b->key_der, a->fingerprint}},
      {"SEC1 key", {a->cert_der, to_sec1(a->key_der), a->fingerprint}},
      {"empty key", {a->cert_der, {}, a->fingerprint}},
      {"garbage certificate", {{1, 2, 3}, a->key_der, a->fingerprint}},
      {"certificate with trailing bytes", {trailing, a->key_der, a->fingerprint}},
  };
  for (const auto& c : cases) {
    auto config = build_tls_server_config(c.identity);
    ASSERT_FALSE(config.has_value()) << c.name;
    // Each refusal carries a non-empty message.
    EXPECT_FALSE(config.error().empty()) << c.name;
  }
}

}  // namespace
}  // namespace hv::base
