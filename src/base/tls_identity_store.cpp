#include <optional>

#include "base/close_on_exec.h"
#include "base/logger.h"
#include "base/sha256.h"
#include "base/tls_identity.h"
#include "base/tls_server_config.h"
#include "base/uuid.h"
#include "platform/files.h"
#include "platform/private_files.h"

namespace hv::base {
namespace {

namespace fs = std::filesystem;

std::optional<std::vector<std::uint8_t>> read_whole(const fs::path& path) {
  auto bytes = read_file(path, kTlsFileMaxBytes);
  if (!bytes) {
    // Replaced by the new identity's file, as a missing one is; a FIFO or a device holds nothing to lose,
    // nor does a file too big to be an identity.
    if (bytes.error() == platform::not_regular_file_error()) {
      logger()->warn("{} is not a regular file; a new TLS identity takes its place",
                     path.filename().native());
    } else if (bytes.error() == std::errc::file_too_large) {
      logger()->warn("{} is larger than {} bytes; a new TLS identity takes its place",
                     path.filename().native(), kTlsFileMaxBytes);
    }
    return std::nullopt;
  }
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

std::optional<TlsIdentity> load_valid(const fs::path& cert_path, const fs::path& key_path) {
  auto cert = read_whole(cert_path);
  auto key = read_whole(key_path);
  if (!cert || !key) return std::nullopt;  // missing or unreadable: silently make a new one
  TlsIdentity candidate{.cert_der = std::move(*cert), .key_der = std::move(*key), .fingerprint = {}};
  candidate.fingerprint = sha256_hex(candidate.cert_der);
  // The listeners' own check is the validity test.
  auto config = build_tls_server_config(candidate);
  if (!config) {
    logger()->warn("Persisted TLS identity invalid; regenerating");
    return std::nullopt;
  }
  candidate.checked_config = std::move(*config);
  return candidate;
}

// Written beside the target under a fresh name and renamed over it, so a crash never leaves half a file.
std::expected<void, std::string> persist(const platform::PrivateFiles& files, const fs::path& target,
                                         const std::vector<std::uint8_t>& bytes) {
  fs::path temp = target;
  // Appended piece by piece: g++ 12 warns falsely on `"." + std::string&&` at -O2.
  temp += ".";
  temp += new_uuid_v4();
  temp += ".tmp";
  return files.replace_file(target, temp, bytes);
}

}  // namespace

std::optional<TlsIdentity> load_tls_identity(const fs::path& data_folder) {
  auto loaded = load_valid(data_folder / kTlsCertFile, data_folder / kTlsKeyFile);
  if (loaded) logger()->info("Loaded persisted TLS identity (fp={}...)", loaded->fingerprint.substr(0, 16));
  return loaded;
}

std::expected<void, std::string> save_tls_identity(const platform::PrivateFiles& files,
                                                   const fs::path& data_folder, const TlsIdentity& identity) {
  // A folder that cannot be made shows up as the write failures below.
  (void)files.create_folder(data_folder);
  std::expected<void, std::string> saved;
  if (auto written = persist(files, data_folder / kTlsCertFile, identity.cert_der); !written) {
    logger()->warn("Failed to persist TLS cert: {}", written.error());
    saved = std::move(written);
  }
  if (auto written = persist(files, data_folder / kTlsKeyFile, identity.key_der); !written) {
    logger()->warn("Failed to persist TLS key: {}", written.error());
    if (saved) saved = std::move(written);
  }
  return saved;
}

std::expected<TlsIdentity, std::string> load_or_create_tls_identity(const platform::PrivateFiles& files,
                                                                    const fs::path& data_folder,
                                                                    std::string_view lan_address,
                                                                    std::string_view pc_name) {
  if (auto loaded = load_tls_identity(data_folder)) return std::move(*loaded);
  auto identity = generate_tls_identity(lan_address, pc_name);
  if (!identity) return identity;
  (void)save_tls_identity(files, data_folder, *identity);
  logger()->info("Generated and persisted new TLS identity (fp={}...)", identity->fingerprint.substr(0, 16));
  return identity;
}

}  // namespace hv::base
