/*
 * Each function removes the matching elements with one std::erase_if pass, so survivors keep their
 * order and the vector's capacity is not released.
 */
#include "state/list_filters.h"

namespace hv::state {

void remove_notification_by_key(std::vector<records::PhoneNotification>& notifications,
                                std::string_view key) {
  // An empty key removes only the notifications whose key is also empty.
  std::erase_if(notifications, [&](const records::PhoneNotification& n) { return n.key == key; });
}

void remove_otp_by_code(std::vector<records::OtpEntry>& otps, std::string_view code) {
  std::erase_if(otps, [&](const records::OtpEntry& o) { return o.code == code; });
}

// For example, with code "123" held from times 10 and 20, a purge for time 10 removes only the
// first entry.
void remove_expired_otp(std::vector<records::OtpEntry>& otps, std::string_view code,
                        std::int64_t received_at) {
  std::erase_if(otps,
                [&](const records::OtpEntry& o) { return o.code == code && o.received_at == received_at; });
}

void keep_active_transfers(std::vector<records::FileTransfer>& transfers) {
  // Any status other than these two counts as finished, so the whole row is removed.
  std::erase_if(transfers, [](const records::FileTransfer& t) {
    return t.status != records::TransferStatus::transferring && t.status != records::TransferStatus::pending;
  });
}

void keep_pinned_history_items(std::vector<records::ClipboardItem>& history) {
  // Items that are not pinned are removed regardless of their age or id.
  std::erase_if(history, [](const records::ClipboardItem& i) { return !i.pinned; });
}

void remove_history_item_by_id(std::vector<records::ClipboardItem>& history, std::string_view id) {
  std::erase_if(history, [&](const records::ClipboardItem& i) { return i.id == id; });
}

}  // namespace hv::state
