#include "records/json/snapshot_json.h"

#include "records/json/clipboard_item_json.h"
#include "records/json/custom_macro_json.h"
#include "records/json/device_json.h"
#include "records/json/file_transfer_json.h"
#include "records/json/google_account_json.h"
#include "records/json/input_config_json.h"
#include "records/json/pairing_json.h"
#include "records/json/remote_fs_json.h"

namespace hv::records {

void write_snapshot_json(json::Writer& w, const AppStateSnapshot& s) {
  w.begin_object();
  w.member("pairing", s.pairing);
  w.member("connectedDevices", s.connected_devices);
  w.member("clipboardSyncEnabled", s.clipboard_sync_enabled);
  w.member("clipboardReach", clipboard_reach_name(s.clipboard_reach));
  w.member("clipboardHistory", s.clipboard_history);
  w.member("clipboardFilesDetected", s.clipboard_files_detected);
  w.member("inputConfig", s.input_config);
  w.member("isCapturing", s.is_capturing);
  w.member("inputDiagnostics", s.input_diagnostics);
  w.member("fileTransfers", s.file_transfers);
  w.member("receiveDir", s.receive_dir);
  w.member("usbStatus", s.usb_status);
  w.member("notifications", s.notifications);
  w.member("otps", s.otps);
  w.member("remoteFs", s.remote_fs);
  w.member("mirrorActive", s.mirror_active);
  w.member("mirrorContentVisible", s.mirror_content_visible);
  w.member("desktopNotificationsEnabled", s.desktop_notifications_enabled);
  w.member("autoPurgeOtp", s.auto_purge_otp);
  w.member("otpPurgeSecs", s.otp_purge_secs);
  w.member("customMacros", s.custom_macros);
  w.member("isElevated", s.is_elevated);
  w.member("uipiBlocked", s.uipi_blocked);
  w.member("googleAccount", s.google_account);
  w.member("googleSigningIn", s.google_signing_in);
  w.member("lightweightTrayMode", s.lightweight_tray_mode);
  w.end_object();
}

}  // namespace hv::records
