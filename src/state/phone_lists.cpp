/*
 * Changes the notification, one-time code and remote folder lists in StateInner, each AppState
 * call under one write lock. A listing goes through begin_fs_listing (loading, request id),
 * send_fs_listing_request (connection id), then take, fail, expire or end_listing_of, which turn
 * loading off.
 */
#include "state/phone_lists.h"

#include <utility>

#include "state/list_filters.h"
#include "state/outbox_frame.h"
#include "state/routing.h"

namespace hv::state {

void add_notification(const AppState& state, records::PhoneNotification notification) {
  auto inner = state.inner->write();
  auto& list = inner->notifications;
  // Removing first keeps keys unique and moves a repeated one to the head; the resize then drops
  // the oldest from the tail.
  remove_notification_by_key(list, notification.key);
  list.insert(list.begin(), std::move(notification));
  if (list.size() > kNotificationLimit) list.resize(kNotificationLimit);
}

void remove_notification(const AppState& state, std::string_view key) {
  remove_notification_by_key(state.inner->write()->notifications, key);
}

void clear_notifications(const AppState& state) {
  state.inner->write()->notifications.clear();
}

void add_otp(const AppState& state, records::OtpEntry otp) {
  auto inner = state.inner->write();
  auto& list = inner->otps;
  remove_otp_by_code(list, otp.code);
  list.insert(list.begin(), std::move(otp));
  if (list.size() > kOtpLimit) list.resize(kOtpLimit);
}

bool remove_expired_otp(const AppState& state, std::string_view code, std::int64_t received_at) {
  auto inner = state.inner->write();
  const auto before = inner->otps.size();
  // The list overload does the removal; comparing the sizes before and after gives the answer.
  remove_expired_otp(inner->otps, code, received_at);
  return inner->otps.size() != before;
}

bool begin_fs_listing(const AppState& state, std::string request_id, std::string_view no_phone) {
  auto inner = state.inner->write();
  if (inner->devices.empty()) {
    inner->remote_fs.loading = false;
    inner->remote_fs.error = std::string(no_phone);
    return false;
  }
  inner->remote_fs.loading = true;
  inner->remote_fs.error.reset();
  inner->pending_fs_request_id = std::move(request_id);
  // The connection is noted only once send_fs_listing_request queues the frame, so one left from
  // an earlier listing cannot end this wait.
  inner->pending_fs_connection_id.clear();
  return true;
}

bool send_fs_listing_request(const AppState& state, const protocol::FsListReq& request) {
  // Encoding happens before the lock; a frame that fails to encode leaves the state untouched.
  auto frame = OutboxFrame::encode(protocol::WireMessage(request));
  if (!frame) return false;
  // The write lock stays held while queuing, so the connection noted is the one that took it; try_send
  // never waits.
  auto inner = state.inner->write();
  const DeviceEntry* target = input_target_phone(*inner);
  if (target == nullptr || !target->outbox.try_send(std::move(*frame))) return false;
  // A newer begin_fs_listing may have replaced the request id meanwhile; only the current request
  // gets its connection noted.
  if (inner->pending_fs_request_id == request.req_id) inner->pending_fs_connection_id = target->connection_id;
  return true;
}

void fail_fs_listing(const AppState& state, std::string_view error) {
  auto inner = state.inner->write();
  inner->remote_fs.loading = false;
  inner->remote_fs.error = std::string(error);
}

bool expire_fs_listing(const AppState& state, std::string_view request_id, std::string_view error) {
  auto inner = state.inner->write();
  // A listing already answered, failed, or replaced by a newer request is left alone.
  if (!inner->remote_fs.loading || inner->pending_fs_request_id != request_id) return false;
  inner->remote_fs.loading = false;
  inner->remote_fs.error = std::string(error);
  return true;
}

void end_listing_of(StateInner& inner, std::string_view connection_id) {
  // The emptiness test keeps an empty id from matching; the id is cleared even when the wait
  // already ended, so a later end of that connection does nothing.
  if (inner.pending_fs_connection_id.empty() || inner.pending_fs_connection_id != connection_id) return;
  inner.pending_fs_connection_id.clear();
  if (!inner.remote_fs.loading) return;
  inner.remote_fs.loading = false;
  inner.remote_fs.error = std::string(kListingPhoneLeft);
}

bool take_fs_listing(const AppState& state, std::string_view request_id, records::RemoteFsView listing) {
  auto inner = state.inner->write();
  // Only the listing that was asked for is taken (or any, when none is outstanding).
  if (inner->pending_fs_request_id && *inner->pending_fs_request_id != request_id) return false;
  // loading is forced off whatever the phone sent, which ends the wait.
  listing.loading = false;
  inner->remote_fs = std::move(listing);
  return true;
}

}  // namespace hv::state
