#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/clipboard_item.h"
#include "records/clipboard_reach.h"
#include "records/custom_macro.h"
#include "records/device.h"
#include "records/file_transfer.h"
#include "records/google_account.h"
#include "records/input_config.h"
#include "records/pairing.h"
#include "records/remote_fs.h"

namespace hv::records {

// The copy of the state that the front end sees: the result of most commands and the payload of
// "state-updated". Field order is the key order of its JSON form.
struct AppStateSnapshot {
  PairingInfo pairing{};
  std::vector<ConnectedDevice> connected_devices{};
  bool clipboard_sync_enabled = false;
  ClipboardReach clipboard_reach = ClipboardReach::system;
  std::vector<ClipboardItem> clipboard_history{};  // newest first
  std::vector<std::string> clipboard_files_detected{};
  InputConfig input_config{};
  bool is_capturing = false;
  InputDiagnostics input_diagnostics{};
  std::vector<FileTransfer> file_transfers{};
  std::string receive_dir{};
  UsbStatus usb_status{};
  std::vector<PhoneNotification> notifications{};
  std::vector<OtpEntry> otps{};
  RemoteFsView remote_fs{};
  bool mirror_active = false;
  bool mirror_content_visible = false;
  bool desktop_notifications_enabled = false;
  bool auto_purge_otp = false;
  std::uint64_t otp_purge_secs = 0;
  std::vector<CustomMacro> custom_macros{};
  bool is_elevated = false;
  bool uipi_blocked = false;
  std::optional<GoogleAccountView> google_account{};
  bool google_signing_in = false;
  bool lightweight_tray_mode = false;
  // Whether the settings (the phones' pairings among them) are not on disk: the last save into the data
  // folder failed, so they will not be kept past a restart.
  bool settings_unsaved = false;
  // The state's order: a snapshot with a higher number never shows an older state (state::snapshot numbers
  // them), so the page keeps the newest of those that reach it.
  std::uint64_t revision = 0;

  bool operator==(const AppStateSnapshot&) const = default;
};

}  // namespace hv::records
