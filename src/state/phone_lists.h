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

// Marks a folder listing as asked for under `request_id`. With no phone connected nothing is asked: the
// view keeps `no_phone` as its error and this answers false.
bool begin_fs_listing(const AppState& state, std::string request_id, std::string_view no_phone);
// Ends the wait for a listing with an error.
void fail_fs_listing(const AppState& state, std::string_view error);
// Takes a listing that arrived, unless another one is awaited; answers whether it was taken.
bool take_fs_listing(const AppState& state, std::string_view request_id, records::RemoteFsView listing);

}  // namespace hv::state
