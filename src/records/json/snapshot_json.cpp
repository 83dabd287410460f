/*
 * Writes the whole app-state snapshot for the page in two forms. write_snapshot_json writes every
 * key inline. write_snapshot_apart writes the same object but puts a fixed placeholder member
 * where each clipboard picture would be, and records where that member begins along with the
 * item's id, hash and shared base64 data. with_previews reverses this by splicing each picture's
 * string over the placeholder's null. The event writers build small objects that pair one snapshot
 * key with a revision.
 */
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

namespace {

// A string's contents as the writer writes them, without its quotes.
std::string written_contents(std::string_view text) {
  // Writes the string through a throwaway writer and drops the first and last characters, which
  // are the quotes. Escapes inside are kept, so the result matches the bytes as they appear in the
  // text.
  std::string out;
  json::Writer(out).string(text);
  return out.substr(1, out.size() - 2);
}

// The history with each picture beside the text: its item is written with the member that stands for it,
// whose place the item's writer gives.
void write_history_apart(json::Writer& w, const std::vector<ClipboardItem>& history,
                         platform::StatePreviews& previews) {
  w.begin_array();
  for (const ClipboardItem& item : history) {
    // An item without a picture needs no placeholder and is written whole.
    if (!item.image_preview_base64) {
      write_value(w, item);
      continue;
    }
    // at is the offset in w's output where the left-out member begins. Because items are written
    // in order, the previews end up sorted by at, which with_previews relies on.
    previews.push_back(platform::StatePreview{
        .at = write_clipboard_item_apart(w, item),
        .id = written_contents(item.id),
        .hash = written_contents(item.hash),
        .base64 = item.image_preview_base64->shared(),
    });
  }
  w.end_array();
}

void write_refusal(json::Writer& w, const std::optional<DataFolderRefusal>& refused) {
  // A missing refusal is written as null, so the key is still present.
  if (!refused) {
    w.null();
    return;
  }
  w.begin_object();
  w.member("folder", refused->folder);
  w.member("openFolder", refused->open_folder);
  w.member("mode", refused->mode);
  w.member("cause", refused->cause);
  w.end_object();
}

void write_snapshot(json::Writer& w, const AppStateSnapshot& s, platform::StatePreviews* apart) {
  w.begin_object();
  w.member("pairing", s.pairing);
  w.member("connectedDevices", s.connected_devices);
  w.member("clipboardSyncEnabled", s.clipboard_sync_enabled);
  w.member("clipboardReach", clipboard_reach_name(s.clipboard_reach));
  w.key("clipboardHistory");
  // The history is the only part that differs between the two forms.
  if (apart != nullptr) {
    write_history_apart(w, s.clipboard_history, *apart);
  } else {
    json::write_value(w, s.clipboard_history);
  }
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
  w.member("settingsUnsaved", s.settings_unsaved);
  w.key("dataFolderRefused");
  write_refusal(w, s.data_folder_refused);
  w.member("revision", s.revision);
  w.end_object();
}

}  // namespace

void write_snapshot_json(json::Writer& w, const AppStateSnapshot& s) {
  write_snapshot(w, s, nullptr);
}

SnapshotApart write_snapshot_apart(const AppStateSnapshot& s) {
  SnapshotApart out;
  // Each history item gives at most one preview, so the history's size is enough to reserve.
  out.previews.reserve(s.clipboard_history.size());
  json::Writer w(out.text);
  write_snapshot(w, s, &out.previews);
  return out;
}

std::string with_previews(std::string_view text, const platform::StatePreviews& previews) {
  std::size_t size = text.size();
  // The reserve adds two quotes per picture and does not subtract the four removed null
  // characters, so it slightly overestimates.
  for (const platform::StatePreview& p : previews) size += p.base64->size() + 2;
  std::string out;
  out.reserve(size);
  std::size_t copied = 0;
  for (const platform::StatePreview& p : previews) {
    // This is the offset of the four-character null that ends the placeholder member. For example,
    // if the member began at 100 and were 30 characters long, the null would span 126 to 129: the
    // text up to 126 is copied, the quoted picture is written, and copying resumes at 130.
    const std::size_t value = p.at + platform::kLeftOutPreview.size() - 4;  // the null
    out.append(text, copied, value - copied);
    json::Writer(out).string(*p.base64);
    copied = value + 4;
  }
  // This copies everything after the last placeholder, or the whole text when there are no
  // previews.
  out.append(text, copied);
  return out;
}

namespace {

template <class Value>
std::string key_event(std::string_view key, const Value& value, std::uint64_t revision) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.member(key, value);
  w.member("revision", revision);
  w.end_object();
  return out;
}

}  // namespace

std::string write_transfers_event(const std::vector<FileTransfer>& rows, std::uint64_t revision) {
  return key_event("fileTransfers", rows, revision);
}

std::string write_input_diagnostics_event(const InputDiagnostics& diagnostics, std::uint64_t revision) {
  return key_event("inputDiagnostics", diagnostics, revision);
}

}  // namespace hv::records
