/*
 * Declares, for each WireMessage alternative and for OfferedFile, a constant table of field
 * descriptors, each tying a member to its JSON key, plus a Record that names the type. The reader
 * and the writer both look these records up in kRecords by the alternative's index, so a new
 * message needs its record here and its pointer at the same index as its alternative in
 * WireMessage. The count check at the end and the reader's per-index type check catch a record
 * that is missing or at the wrong index.
 */
#pragma once

// Every wire message's fields, declared once: the tag reader reads by them and the writer writes by them.
// Internal to the protocol unit.

#include <tuple>

#include "json/record.h"
#include "protocol/records_json.h"
#include "protocol/wire_message.h"

namespace hv::protocol::wire_records {

using json::default_field;
using json::field;
using json::Field;
using json::omittable_default_field;
using json::optional_field;
using json::Record;

// For HV_RECORD(Ping, field<&Ping::ts>("ts")) this defines kPingFields holding that one descriptor
// and kPing named "struct variant WireMessage::Ping", the name built from the type token by #Type;
// it needs at least one descriptor, since an array declared with an empty initializer and no bound
// is ill-formed.
#define HV_RECORD(Type, ...)                               \
  constexpr Field<Type> k##Type##Fields[] = {__VA_ARGS__}; \
  constexpr Record<Type> k##Type {                         \
    "struct variant WireMessage::" #Type, k##Type##Fields  \
  }

// kSecretFields in wire_reader.cpp finds pin, authToken and googleIdToken in the array form by
// their places in this list (3, 4 and 6, counting deviceId as 0), so moving a descriptor here
// means updating that table too.
HV_RECORD(PairRequest, field<&PairRequest::device_id>("deviceId"),
          field<&PairRequest::device_name>("deviceName"), field<&PairRequest::platform>("platform"),
          optional_field<&PairRequest::pin>("pin"), optional_field<&PairRequest::auth_token>("authToken"),
          default_field<&PairRequest::transport>("transport"),
          default_field<&PairRequest::google_id_token>("googleIdToken"));
// authToken is at place 1 here, which kSecretFields also names for this variant; reorder only
// together with that table.
HV_RECORD(PairResponse, field<&PairResponse::accepted>("accepted"),
          optional_field<&PairResponse::auth_token>("authToken"),
          field<&PairResponse::server_name>("serverName"),
          omittable_default_field<&PairResponse::server_device_id>("serverDeviceId"),
          optional_field<&PairResponse::reason>("reason"));
// Ping and Pong have the same shape but keep separate records, since each index of kRecords must
// hold a Record of its own alternative type.
HV_RECORD(Ping, field<&Ping::ts>("ts"));
HV_RECORD(Pong, field<&Pong::ts>("ts"));
HV_RECORD(ClipboardText, field<&ClipboardText::id>("id"), field<&ClipboardText::text>("text"),
          field<&ClipboardText::hash>("hash"), field<&ClipboardText::timestamp>("timestamp"),
          field<&ClipboardText::source_device>("sourceDevice"));
HV_RECORD(ClipboardImage, field<&ClipboardImage::id>("id"), field<&ClipboardImage::mime>("mime"),
          field<&ClipboardImage::base64_data>("base64Data"), field<&ClipboardImage::width>("width"),
          field<&ClipboardImage::height>("height"), field<&ClipboardImage::hash>("hash"),
          field<&ClipboardImage::timestamp>("timestamp"),
          field<&ClipboardImage::source_device>("sourceDevice"));
HV_RECORD(DeviceStatus, field<&DeviceStatus::battery_level>("batteryLevel"),
          field<&DeviceStatus::is_charging>("isCharging"), field<&DeviceStatus::device_name>("deviceName"),
          default_field<&DeviceStatus::accessibility_ready>("accessibilityReady"),
          default_field<&DeviceStatus::ime_ready>("imeReady"),
          default_field<&DeviceStatus::notification_ready>("notificationReady"),
          default_field<&DeviceStatus::screen_locked>("screenLocked"));
HV_RECORD(InputStart, field<&InputStart::entry_edge>("entryEdge"), field<&InputStart::ratio>("ratio"));
// Written out by hand because InputStop has no fields, so HV_RECORD would declare an empty array;
// the name keeps the same "struct variant WireMessage::" form.
constexpr Record<InputStop> kInputStop{"struct variant WireMessage::InputStop", {}};
HV_RECORD(InputReturn, field<&InputReturn::ratio>("ratio"));
HV_RECORD(MouseMove, field<&MouseMove::dx>("dx"), field<&MouseMove::dy>("dy"));
HV_RECORD(MouseButton, field<&MouseButton::button>("button"), field<&MouseButton::down>("down"));
HV_RECORD(MouseScroll, field<&MouseScroll::delta_x>("deltaX"), field<&MouseScroll::delta_y>("deltaY"),
          field<&MouseScroll::ctrl>("ctrl"));
HV_RECORD(TextInput, field<&TextInput::text>("text"), default_field<&TextInput::backspaces>("backspaces"));
HV_RECORD(KeyAction, field<&KeyAction::action>("action"));
HV_RECORD(FileOffer, field<&FileOffer::transfer_id>("transferId"), field<&FileOffer::data_port>("dataPort"),
          field<&FileOffer::files>("files"));
HV_RECORD(FileProgress, field<&FileProgress::transfer_id>("transferId"),
          field<&FileProgress::file_id>("fileId"),
          field<&FileProgress::bytes_transferred>("bytesTransferred"),
          field<&FileProgress::total_bytes>("totalBytes"), field<&FileProgress::status>("status"),
          default_field<&FileProgress::saved_path>("savedPath"),
          default_field<&FileProgress::error>("error"));
HV_RECORD(NotificationEvent, field<&NotificationEvent::key>("key"),
          field<&NotificationEvent::app_name>("appName"),
          field<&NotificationEvent::package_name>("packageName"), field<&NotificationEvent::title>("title"),
          field<&NotificationEvent::text>("text"), field<&NotificationEvent::timestamp>("timestamp"),
          default_field<&NotificationEvent::can_reply>("canReply"),
          default_field<&NotificationEvent::removed>("removed"));
HV_RECORD(NotificationReply, field<&NotificationReply::key>("key"),
          field<&NotificationReply::reply_text>("replyText"));
HV_RECORD(NotificationDismiss, field<&NotificationDismiss::key>("key"));
HV_RECORD(OtpCode, field<&OtpCode::code>("code"), field<&OtpCode::sender>("sender"),
          field<&OtpCode::message>("message"), field<&OtpCode::timestamp>("timestamp"));
HV_RECORD(OpenUrl, field<&OpenUrl::url>("url"));
HV_RECORD(CameraCaptureReq, default_field<&CameraCaptureReq::copy_to_clipboard>("copyToClipboard"));
HV_RECORD(FsListReq, field<&FsListReq::req_id>("reqId"), field<&FsListReq::path>("path"));
HV_RECORD(FsListResp, field<&FsListResp::req_id>("reqId"), field<&FsListResp::current_path>("currentPath"),
          field<&FsListResp::entries>("entries"), default_field<&FsListResp::error>("error"));
HV_RECORD(FsPullReq, field<&FsPullReq::path>("path"), default_field<&FsPullReq::content_uri>("contentUri"),
          default_field<&FsPullReq::copy_to_clipboard>("copyToClipboard"));
HV_RECORD(MirrorControl, field<&MirrorControl::action>("action"),
          default_field<&MirrorControl::active>("active"));
HV_RECORD(MirrorFrame, field<&MirrorFrame::width>("width"), field<&MirrorFrame::height>("height"),
          field<&MirrorFrame::base64_jpeg>("base64Jpeg"));
HV_RECORD(MirrorTap, field<&MirrorTap::norm_x>("normX"), field<&MirrorTap::norm_y>("normY"),
          omittable_default_field<&MirrorTap::duration_ms>("durationMs"));
HV_RECORD(MirrorSwipe, field<&MirrorSwipe::start_x>("startX"), field<&MirrorSwipe::start_y>("startY"),
          field<&MirrorSwipe::end_x>("endX"), field<&MirrorSwipe::end_y>("endY"));
HV_RECORD(PcMouseMove, field<&PcMouseMove::dx>("dx"), field<&PcMouseMove::dy>("dy"));
HV_RECORD(PcMouseButton, field<&PcMouseButton::button>("button"), field<&PcMouseButton::down>("down"));
HV_RECORD(PcMouseScroll, field<&PcMouseScroll::dx>("dx"), field<&PcMouseScroll::dy>("dy"));
HV_RECORD(PcTextInput, field<&PcTextInput::text>("text"));
// The JSON key is exactly macro_id, snake case unlike every other key in these tables.
HV_RECORD(PcMacro, field<&PcMacro::macro_id>("macro_id"));
HV_RECORD(PcCustomMacro, field<&PcCustomMacro::keys>("keys"));
HV_RECORD(MacroDeckSync, field<&MacroDeckSync::macros>("macros"));
HV_RECORD(DialNumber, field<&DialNumber::number>("number"));
// TransportSwitch is the last entry of kRecords, so the type check there ties it to the last
// alternative.
HV_RECORD(TransportSwitch, field<&TransportSwitch::mode>("mode"), field<&TransportSwitch::ip>("ip"),
          field<&TransportSwitch::port>("port"));

#undef HV_RECORD

// OfferedFile is not an alternative, so it is declared after the macro is undefined and kept out
// of kRecords; read_into and write_value in the reader and writer read and write one OfferedFile
// by kOfferedFile.
constexpr Field<OfferedFile> kOfferedFileFields[] = {
    field<&OfferedFile::file_id>("fileId"),
    field<&OfferedFile::file_name>("fileName"),
    field<&OfferedFile::relative_path>("relativePath"),
    field<&OfferedFile::size>("size"),
    field<&OfferedFile::sha256>("sha256"),
};
constexpr Record<OfferedFile> kOfferedFile{"struct OfferedFile", kOfferedFileFields};

// The records by alternative index, so the tag's index picks the reader.
constexpr auto kRecords = std::make_tuple(
    &kPairRequest, &kPairResponse, &kPing, &kPong, &kClipboardText, &kClipboardImage, &kDeviceStatus,
    &kInputStart, &kInputStop, &kInputReturn, &kMouseMove, &kMouseButton, &kMouseScroll, &kTextInput,
    &kKeyAction, &kFileOffer, &kFileProgress, &kNotificationEvent, &kNotificationReply, &kNotificationDismiss,
    &kOtpCode, &kOpenUrl, &kCameraCaptureReq, &kFsListReq, &kFsListResp, &kFsPullReq, &kMirrorControl,
    &kMirrorFrame, &kMirrorTap, &kMirrorSwipe, &kPcMouseMove, &kPcMouseButton, &kPcMouseScroll, &kPcTextInput,
    &kPcMacro, &kPcCustomMacro, &kMacroDeckSync, &kDialNumber, &kTransportSwitch);
// Fails the build when an entry is missing or extra; a record at the wrong index is caught instead
// by read_variant's static_assert in wire_reader.cpp, which compares each entry's type with the
// alternative at that index.
static_assert(std::tuple_size_v<decltype(kRecords)> == kVariantCount);

}  // namespace hv::protocol::wire_records
