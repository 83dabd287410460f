#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv::platform {
class PrivateFiles;
}

namespace hv::base {

class TlsServerConfig;

// The PC's TLS identity; made once at start and only read afterwards.
struct TlsIdentity {
  std::vector<std::uint8_t> cert_der;  // X.509 DER, exactly the bytes of "tls_cert.der"
  std::vector<std::uint8_t> key_der;   // PKCS#8 DER, exactly the bytes of "tls_key.der"
  std::string fingerprint;             // sha256_hex of cert_der
  // The server configuration built to check a stored identity at load, kept for the control listener so
  // that it does not build the same one again; empty for a new identity.
  std::shared_ptr<const TlsServerConfig> checked_config = {};
};

inline constexpr std::string_view kTlsCertFile = "tls_cert.der";
inline constexpr std::string_view kTlsKeyFile = "tls_key.der";
// The most either file is read of at start: the identity made here is a P-256 key (about 140 bytes) and its
// certificate (well under 1 KiB); even an RSA key of 16,384 bits is under 10 KiB. A bigger file is not an
// identity of this program's, and reading it whole would cost the start its time and memory.
inline constexpr std::size_t kTlsFileMaxBytes = 64 * 1024;

// A new ECDSA P-256 key and a self-signed certificate whose subject alternative names are, in order,
// "localhost", "127.0.0.1", the PC name (left out when it is not plain ASCII, which a DNS name cannot
// carry) and the LAN address unless it is "127.0.0.1". Names that parse as IP addresses become IP
// entries, the others DNS entries.
std::expected<TlsIdentity, std::string> generate_tls_identity(std::string_view lan_address,
                                                              std::string_view pc_name);

// The identity stored in the data folder when both files are there and the TLS library accepts them;
// nothing otherwise (a missing file silently, an unusable one with a warning).
std::optional<TlsIdentity> load_tls_identity(const std::filesystem::path& data_folder);

// Writes both files of `identity` into the data folder (owner-only, each through a temporary file), after
// re-creating the folder. Each failure is logged; the error is the first.
std::expected<void, std::string> save_tls_identity(const platform::PrivateFiles& files,
                                                   const std::filesystem::path& data_folder,
                                                   const TlsIdentity& identity);

// load_tls_identity, else a new one, written to the folder (owner-only, each file through a temporary file).
// Failures to write are logged and do not matter for this run. The only error is a failure to generate.
std::expected<TlsIdentity, std::string> load_or_create_tls_identity(const platform::PrivateFiles& files,
                                                                    const std::filesystem::path& data_folder,
                                                                    std::string_view lan_address,
                                                                    std::string_view pc_name);

}  // namespace hv::base
