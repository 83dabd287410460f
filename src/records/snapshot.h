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

// A data folder the program does not use, since someone besides its owner may write in it or move it away:
// nothing is read from it or saved into it this run.
struct DataFolderRefusal {
  std::string folder;       // the data folder
  std::string open_folder;  // the folder that lets others in: the data folder itself, or one on its way
  std::string mode;         // that folder's permission bits, four octal digits ("0777")
  // "writable": the group or other users may write in it; "owner": it holds the data folder and belongs to
  // another user
  std::string cause;

  bool operator==(const DataFolderRefusal&) const = default;
};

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
  // Set when the data folder is not used at all (see DataFolderRefusal); the settings are then unsaved too.
  std::optional<DataFolderRefusal> data_folder_refused{};
  // The state's order: a snapshot with a higher number never shows an older state (state::snapshot numbers
  // them), so the page keeps the newest of those that reach it.
  std::uint64_t revision = 0;

  bool operator==(const AppStateSnapshot&) const = default;
};

}  // namespace hv::records
