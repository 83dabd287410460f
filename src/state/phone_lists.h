#pragma once

// What the phones send for the windows to list: notifications, one-time codes and the phone folder view.
// The one place that changes them. Each operation takes the state lock itself and emits nothing; the
// caller announces the change once it has returned.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/wire_message.h"
#include "records/device.h"
#include "records/remote_fs.h"
#include "state/app_state.h"

namespace hv::state {

// The lists keep their newest entries only.
inline constexpr std::size_t kNotificationLimit = 60;
inline constexpr std::size_t kOtpLimit = 15;

// Puts the notification at the head of the list in place of any with its key.
void add_notification(const AppState& state, records::PhoneNotification notification);
// Drops every notification with this key.
void remove_notification(const AppState& state, std::string_view key);
void clear_notifications(const AppState& state);

// Puts the code at the head of the list in place of any equal one.
void add_otp(const AppState& state, records::OtpEntry otp);
// Drops the code received at `received_at`; answers whether one went.
bool remove_expired_otp(const AppState& state, std::string_view code, std::int64_t received_at);

// What ends the wait for a listing when the phone asked goes before it answers.
inline constexpr std::string_view kListingPhoneLeft =
    "Điện thoại đã ngắt kết nối trước khi gửi danh sách tệp";

// Marks a folder listing as asked for under `request_id`. With no phone connected nothing is asked: the
// view keeps `no_phone` as its error and this answers false.
bool begin_fs_listing(const AppState& state, std::string request_id, std::string_view no_phone);
// Queues the request for the input target phone and notes which connection took it, so that the
// connection's end ends the wait (`end_listing_of`). Answers whether a phone took it.
bool send_fs_listing_request(const AppState& state, const protocol::FsListReq& request);
// Ends the wait for a listing with an error.
void fail_fs_listing(const AppState& state, std::string_view error);
// Ends the wait for the listing asked for under `request_id` with `error` while it is still awaited; its
// answer, should it come later, is still taken. Answers whether it ended the wait.
bool expire_fs_listing(const AppState& state, std::string_view request_id, std::string_view error);
// Takes a listing that arrived, unless another one is awaited; answers whether it was taken.
bool take_fs_listing(const AppState& state, std::string_view request_id, records::RemoteFsView listing);
// Under the state's write lock, when the connection `connection_id` ends or is ended: a listing still
// awaited from it ends with `kListingPhoneLeft`.
void end_listing_of(StateInner& inner, std::string_view connection_id);

}  // namespace hv::state
