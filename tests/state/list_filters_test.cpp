/*
 * Checks the list filters that remove entries from notification, one-time code, transfer and
 * clipboard lists in place. Each check looks at the names of what is left, so both which entries
 * were dropped and the order of the rest are compared.
 */
#include "state/list_filters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hv::state {
namespace {

// Maps each item to a string with `name`, so a whole list can be compared in one EXPECT_EQ.
template <class T, class F>
std::vector<std::string> names(const std::vector<T>& items, F name) {
  std::vector<std::string> out;
  for (const T& i : items) out.push_back(name(i));
  return out;
}

TEST(ListFilters, DropExactlyTheMatchingEntriesAndKeepTheOrder) {
  // Keys match case-sensitively: "A" is kept, and both entries with key "a" go.
  std::vector<records::PhoneNotification> notes = {{.key = "a"}, {.key = "b"}, {.key = "a"}, {.key = "A"}};
  remove_notification_by_key(notes, "a");
  EXPECT_EQ(names(notes, [](auto& n) { return n.key; }), (std::vector<std::string>{"b", "A"}));

  auto otp = [](std::string code, std::int64_t at) {
    return records::OtpEntry{.code = code, .received_at = at};
  };
  auto otp_names = [](auto& o) { return o.code + "@" + std::to_string(o.received_at); };
  std::vector<records::OtpEntry> otps = {otp("123", 1), otp("456", 1), otp("123", 2), otp("123", 1)};
  // An entry is dropped only if both its code and its time match: both "123@1" go, while "123@2"
  // and "456@1" stay.
  remove_expired_otp(otps, "123", 1);
  EXPECT_EQ(names(otps, otp_names), (std::vector<std::string>{"456@1", "123@2"}));
  remove_otp_by_code(otps, "123");
  EXPECT_EQ(names(otps, otp_names), std::vector<std::string>{"456@1"});

  using records::TransferStatus;
  std::vector<records::FileTransfer> rows;
  for (TransferStatus status : {TransferStatus::completed, TransferStatus::transferring,
                                TransferStatus::failed, TransferStatus::pending}) {
    rows.push_back({.file_id = std::string(to_text(status)), .status = status});
  }
  // Only the transferring and pending rows stay, in their first order.
  keep_active_transfers(rows);
  EXPECT_EQ(names(rows, [](auto& r) { return r.file_id; }),
            (std::vector<std::string>{"transferring", "pending"}));

  std::vector<records::ClipboardItem> history = {
      {.id = "1", .pinned = true}, {.id = "2"}, {.id = "1"}, {.id = "3", .pinned = true}};
  // Every item with id "1" is removed, whether it is pinned or not.
  remove_history_item_by_id(history, "1");
  EXPECT_EQ(names(history, [](auto& i) { return i.id; }), (std::vector<std::string>{"2", "3"}));
  keep_pinned_history_items(history);
  EXPECT_EQ(names(history, [](auto& i) { return i.id; }), std::vector<std::string>{"3"});
}

}  // namespace
}  // namespace hv::state
