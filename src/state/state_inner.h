#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "records/clipboard_item.h"
#include "records/custom_macro.h"
#include "records/device.h"
#include "records/file_transfer.h"
#include "records/google_account.h"
#include "records/input_config.h"
#include "records/mirror.h"
#include "records/remote_fs.h"
#include "state/device_map.h"
#include "state/outgoing_file.h"
#include "state/pair_attempts.h"
#include "state/shell.h"

namespace hv::state {

// The full image of a clipboard history item: the bytes of its standard Base64 text. Shared, so a reader
// can take it out from under the lock without copying megabytes.
using ImageBytes = std::shared_ptr<const std::string>;

// Every mutable value of the application, behind the state lock (StateStore). "Persisted" marks what the
// settings file keeps. Each family of fields has its operations here in src/state/ (app_state.h,
// transfers.h, phone_lists.h, phones.h, phone_removal.h, mirror_state.h, clipboard_history.h, settings.h,
// routing.h, pair_attempts.h), and the other units change the fields through those. The pairing decision
// (server/pairing.cpp) holds one write guard while it judges the stored token, the lockout, the pause of
// pairing by PIN and the PIN, and calls the forms of those operations that take the guarded StateInner
// (pair_attempts.h, trust_phone).
struct StateInner {
  // Stored by the start-up task (store_shell), dropped by the program's stop (drop_shell); events and the
  // tray wait for it.
  std::shared_ptr<Shell> app_handle;
  std::filesystem::path data_dir;
  std::string device_id;  // persisted
  std::string device_name;
  std::string local_ip;
  std::string pin;  // not persisted: new at each start
  std::string tls_fingerprint;
  std::vector<records::ClipboardItem> clipboard_history;  // newest first; persisted: the pinned items
  std::deque<std::string> image_cache_order;              // item ids, oldest first
  std::vector<std::string> clipboard_files_detected;
  records::InputConfig input_config;  // persisted
  records::InputDiagnostics input_diagnostics;
  std::vector<records::FileTransfer> file_transfers;
  std::deque<std::string> upload_batch_order;  // open upload batches, oldest first
  std::string receive_dir;                     // persisted
  records::UsbStatus usb_status;
  std::vector<records::PhoneNotification> notifications;
  std::vector<records::OtpEntry> otps;
  records::RemoteFsView remote_fs;
  std::vector<records::CustomMacro> custom_macros;  // persisted
  std::optional<std::string> last_written_clipboard_hash;
  std::optional<std::string> pending_fs_request_id;
  std::string pending_fs_connection_id;  // the connection the awaited listing was asked of; empty: none
  std::optional<std::string> mirror_device_id;
  std::optional<records::MirrorVideoChunk> cached_video_config;
  std::optional<records::MirrorVideoChunk> cached_keyframe;
  std::optional<records::GoogleAccount> google_account;  // persisted, refresh token included
  std::map<std::string, std::string> trusted_tokens;     // phone device id -> auth token; persisted
  std::map<std::string, PairAttempt> pair_attempts;      // peer IP address -> failed pairings
  PinBudget pin_budget;                                  // wrong PINs over all addresses; not persisted
  DeviceMap devices;
  std::unordered_map<std::string, ImageBytes> image_cache;                   // item id -> full image
  std::unordered_map<std::string, OutgoingFile> pending_offers;              // file id -> offer
  std::unordered_map<std::string, std::vector<std::string>> upload_batches;  // batch key -> paths
  std::uint64_t image_cache_bytes = 0;
  std::uint64_t otp_purge_secs = 60;
  std::uint16_t control_port = 45871;
  bool clipboard_sync_enabled = true;  // persisted
  bool is_capturing = false;
  bool mirror_active = false;
  bool mirror_content_visible = true;
  bool desktop_notifications_enabled = true;  // persisted
  bool auto_purge_otp = true;                 // persisted
  bool google_signing_in = false;
  bool lightweight_tray_mode = true;  // persisted
};

}  // namespace hv::state
