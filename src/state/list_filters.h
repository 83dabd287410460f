#pragma once

// Keep-or-drop rules over the lists of StateInner, shared by the commands and the phone link. Each keeps
// the order of what stays; texts are compared byte for byte. The caller holds the write lock.

#include <cstdint>
#include <string_view>
#include <vector>

#include "records/clipboard_item.h"
#include "records/device.h"
#include "records/file_transfer.h"

namespace hv::state {

// Drops every notification with this key.
void remove_notification_by_key(std::vector<records::PhoneNotification>& notifications, std::string_view key);

// Drops every one-time code equal to `code`.
void remove_otp_by_code(std::vector<records::OtpEntry>& otps, std::string_view code);

// Drops every one-time code equal to `code` that was received at `received_at` (both must match), so a
// purge leaves a newer arrival of the same code alone.
void remove_expired_otp(std::vector<records::OtpEntry>& otps, std::string_view code,
                        std::int64_t received_at);

// Keeps only the rows whose status is "transferring" or "pending".
void keep_active_transfers(std::vector<records::FileTransfer>& transfers);

// Keeps only the pinned items.
void keep_pinned_history_items(std::vector<records::ClipboardItem>& history);

// Drops every item with this id.
void remove_history_item_by_id(std::vector<records::ClipboardItem>& history, std::string_view id);

}  // namespace hv::state
