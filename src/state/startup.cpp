#include "state/startup.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "base/lan_address.h"
#include "base/path_text.h"
#include "base/random.h"
#include "base/utf8.h"
#include "state/data_folder_tidy.h"
#include "state/data_folders.h"
#include "state/logger.h"
#include "state/persist_config.h"
#include "state/proven_addresses.h"

namespace hv::state {

namespace {

std::string pc_name(const platform::HostInfo& host) {
  std::optional<std::string> name = host.host_name();
  if (!name || !base::is_valid_utf8(*name)) return std::string(kFallbackPcName);
  return std::move(*name);  // as it is: not trimmed, and an empty name stays empty
}

StateInner state_from(const std::filesystem::path& data_dir, PersistedConfig config,
                      const StartupServices& services) {
  StateInner in;
  in.data_dir = data_dir;
  in.device_id = std::move(config.device_id);
  in.clipboard_history = std::move(config.pinned_clipboard);
  in.input_config = std::move(config.input_config);
  in.receive_dir = config.receive_dir ? std::move(*config.receive_dir)
                                      : base::path_to_utf8(default_receive_dir(services.folders));
  in.custom_macros = std::move(config.custom_macros);
  in.google_account = std::move(config.google_account);
  in.trusted_tokens = std::move(config.trusted_tokens);
  in.clipboard_sync_enabled = config.clipboard_sync_enabled;
  in.desktop_notifications_enabled = config.desktop_notifications_enabled;
  in.auto_purge_otp = config.auto_purge_otp;
  in.lightweight_tray_mode = config.lightweight_tray_mode;
  return in;
}

// The folder the snapshot names when the data folder is not used.
records::DataFolderRefusal refusal_of(const std::filesystem::path& data_dir,
                                      const platform::OpenFolder& open) {
  return records::DataFolderRefusal{
      .folder = base::path_to_utf8(data_dir),
      .open_folder = base::path_to_utf8(open.folder),
      .mode = fmt::format("{:04o}", open.mode),
      .cause = open.cause == platform::OpenFolder::Cause::owner ? "owner" : "writable",
  };
}

// The identity stored in the data folder, else a new one, which the first save writes (`on_disk` false); in
// a data folder that is not used, always a new one, for this run alone.
struct StartIdentity {
  base::TlsIdentity identity;
  bool on_disk = false;
};
std::expected<StartIdentity, std::string> tls_identity_at_start(const std::filesystem::path& data_dir,
                                                                bool folder_used, const std::string& ip,
                                                                const std::string& name) {
  if (folder_used) {
    if (auto loaded = base::load_tls_identity(data_dir)) return StartIdentity{std::move(*loaded), true};
  }
  auto made = base::generate_tls_identity(ip, name);
  if (!made) return std::unexpected(std::move(made.error()));
  logger()->info("Generated a new TLS identity{} (fp={}...)", folder_used ? "" : " for this run alone",
                 made->fingerprint.substr(0, 16));
  return StartIdentity{std::move(*made), false};
}

}  // namespace

std::expected<AppState, std::string> init_app_state(const StartupServices& services) {
  const std::filesystem::path data_dir = resolve_data_dir(services.folders);
  (void)services.files->create_folder(data_dir);
  return build_app_state(data_dir, services);
}

std::expected<AppState, std::string> build_app_state(const std::filesystem::path& data_dir,
                                                     const StartupServices& services) {
  const platform::PrivateFiles& files = *services.files;
  // A folder that could not be made shows up as the failures of the steps below.
  std::optional<platform::OpenFolder> open;
  if (files.create_folder(data_dir)) open = tidy_data_folder(data_dir, files);
  // Nothing is read from or saved into a folder others may write in or move away: what it holds may be
  // theirs, and what is saved there, the TLS key and the phones' tokens, theirs to read or swap.
  const bool folder_used = !open;
  std::string name = pc_name(services.host);
  std::string ip = base::pick_local_ipv4(services.adapters);
  auto tls = tls_identity_at_start(data_dir, folder_used, ip, name);
  if (!tls) return std::unexpected(std::move(tls.error()));

  ConfigLoad loaded = folder_used
                          ? load_persisted_config(data_dir, files, services.folders, services.config_options)
                          : default_config_load(services.folders, services.config_options);
  StateInner inner = state_from(data_dir, std::move(loaded.config), services);
  inner.device_name = std::move(name);
  inner.local_ip = std::move(ip);
  inner.pin = base::generate_pairing_pin();
  inner.tls_fingerprint = tls->identity.fingerprint;

  AppState state = make_app_state(std::move(inner), std::move(tls->identity), services.files,
                                  loaded.saves_allowed && folder_used, services.process);
  if (open) {
    state.config_save_lock->refused = refusal_of(data_dir, *open);
    return state;
  }
  state.config_save_lock->tls_unsaved = !tls->on_disk;
  // Nobody else can hold the state yet; the files are on disk before the shell starts.
  persist_config_at_start(state, loaded.text);
  load_proven_addresses(data_dir, state.inner->read()->trusted_tokens, *state.proven,
                        std::chrono::steady_clock::now(), std::chrono::system_clock::now());
  return state;
}

}  // namespace hv::state
