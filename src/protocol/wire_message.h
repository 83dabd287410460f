/*
 * Declares one aggregate record per control message, each with defaulted equality so that decoded
 * messages compare field by field. The records hold data only; write_wire_message_json and
 * read_wire_message in frame.h turn them into JSON and back. Where a key is left out of the JSON
 * when it has no value, the field says so in its own comment.
 */
#pragma once

// The control-link message: one JSON object per frame, named by its "type" tag. Every variant is a plain
// record whose fields are in declaration order, which is also the order in which they are written.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "records/custom_macro.h"
#include "records/remote_fs.h"

namespace hv::protocol {

// Pairing and heartbeat.
struct PairRequest {
  std::string device_id;
  std::string device_name;
  std::string platform;
  // pin, auth_token and google_id_token are the secret fields; a mistyped value in one of them is
  // hidden from logs through ReadError::secret_kind.
  std::optional<std::string> pin;
  std::optional<std::string> auth_token;
  std::optional<std::string> transport;  // "wifi" or "usb"
  std::optional<std::string> google_id_token;
  bool operator==(const PairRequest&) const = default;
};

struct PairResponse {
  bool accepted = false;
  std::optional<std::string> auth_token;
  std::string server_name;
  std::optional<std::string> server_device_id;  // left out of the JSON when none
  std::optional<std::string> reason;
  bool operator==(const PairResponse&) const = default;
};

struct Ping {
  // Ping and Pong have the same single field; as separate alternatives they get separate tags,
  // "ping" and "pong".
  std::int64_t ts = 0;
  bool operator==(const Ping&) const = default;
};

struct Pong {
  std::int64_t ts = 0;
  bool operator==(const Pong&) const = default;
};

// Clipboard and phone state.
struct ClipboardText {
  std::string id;
  std::string text;
  std::string hash;
  std::int64_t timestamp = 0;
  std::string source_device;
  bool operator==(const ClipboardText&) const = default;
};

struct ClipboardImage {
  std::string id;
  std::string mime;
  // The image travels as Base64 text inside the JSON body, so its encoded size counts toward
  // kMaxFrameBytes, the 16 MiB body limit.
  std::string base64_data;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string hash;
  std::int64_t timestamp = 0;
  std::string source_device;
  bool operator==(const ClipboardImage&) const = default;
};

struct DeviceStatus {
  // Signed 32-bit, unlike the unsigned sizes and dimensions elsewhere.
  std::int32_t battery_level = 0;
  bool is_charging = false;
  std::string device_name;
  // The readiness flags are optional, so an absent value stays distinct from false.
  std::optional<bool> accessibility_ready;
  std::optional<bool> ime_ready;
  std::optional<bool> notification_ready;
  std::optional<bool> screen_locked;
  bool operator==(const DeviceStatus&) const = default;
};

// Input sharing: the PC's mouse and keyboard drive the phone.
struct InputStart {
  std::string entry_edge;
  float ratio = 0;
  bool operator==(const InputStart&) const = default;
};

// It has no fields, so its object holds the tag alone, and any two InputStop values compare equal.
struct InputStop {
  bool operator==(const InputStop&) const = default;
};

struct InputReturn {
  float ratio = 0;
  bool operator==(const InputReturn&) const = default;
};

struct MouseMove {
  float dx = 0;
  float dy = 0;
  bool operator==(const MouseMove&) const = default;
};

struct MouseButton {
  std::string button;
  bool down = false;
  bool operator==(const MouseButton&) const = default;
};

struct MouseScroll {
  float delta_x = 0;
  float delta_y = 0;
  bool ctrl = false;
  bool operator==(const MouseScroll&) const = default;
};

struct TextInput {
  std::string text;
  std::uint64_t backspaces = 0;
  bool operator==(const TextInput&) const = default;
};

struct KeyAction {
  std::string action;
  bool operator==(const KeyAction&) const = default;
};

// Files, notifications and one-time codes.
struct OfferedFile {
  std::string file_id;
  std::string file_name;
  std::string relative_path;
  std::uint64_t size = 0;
  std::string sha256;  // empty when the sender did not hash the file in advance
  bool operator==(const OfferedFile&) const = default;
};

struct FileOffer {
  std::string transfer_id;
  std::uint16_t data_port = 0;
  // Each OfferedFile has its own file_id; a FileProgress names one file of the batch by
  // transfer_id plus file_id.
  std::vector<OfferedFile> files;
  bool operator==(const FileOffer&) const = default;
};

struct FileProgress {
  std::string transfer_id;
  std::string file_id;
  std::uint64_t bytes_transferred = 0;
  std::uint64_t total_bytes = 0;
  std::string status;
  // saved_path and error are optional, so a progress message may carry either, both or neither.
  std::optional<std::string> saved_path;
  std::optional<std::string> error;
  bool operator==(const FileProgress&) const = default;
};

struct NotificationEvent {
  std::string key;
  std::string app_name;
  std::string package_name;
  std::string title;
  std::string text;
  std::int64_t timestamp = 0;
  bool can_reply = false;
  bool removed = false;
  bool operator==(const NotificationEvent&) const = default;
};

struct NotificationReply {
  std::string key;
  std::string reply_text;
  bool operator==(const NotificationReply&) const = default;
};

struct NotificationDismiss {
  std::string key;
  bool operator==(const NotificationDismiss&) const = default;
};

struct OtpCode {
  std::string code;
  std::string sender;
  std::string message;
  std::int64_t timestamp = 0;
  bool operator==(const OtpCode&) const = default;
};

// Actions and the phone file browser.
struct OpenUrl {
  std::string url;
  bool operator==(const OpenUrl&) const = default;
};

struct CameraCaptureReq {
  bool copy_to_clipboard = false;
  bool operator==(const CameraCaptureReq&) const = default;
};

struct FsListReq {
  // FsListResp carries a req_id of its own, which pairs a response with the FsListReq that shares
  // it.
  std::string req_id;
  std::string path;
  bool operator==(const FsListReq&) const = default;
};

struct FsListResp {
  std::string req_id;
  std::string current_path;
  // RemoteFsEntry brings its JSON hooks from the records unit, not from records_json.h's own
  // declarations.
  std::vector<records::RemoteFsEntry> entries;
  std::optional<std::string> error;
  bool operator==(const FsListResp&) const = default;
};

struct FsPullReq {
  std::string path;
  std::optional<std::string> content_uri;
  bool copy_to_clipboard = false;
  bool operator==(const FsPullReq&) const = default;
};

// Screen mirroring.
struct MirrorControl {
  std::string action;
  bool active = false;
  bool operator==(const MirrorControl&) const = default;
};

struct MirrorFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Like ClipboardImage's data, this Base64 text is bounded by the frame body limit.
  std::string base64_jpeg;
  bool operator==(const MirrorFrame&) const = default;
};

struct MirrorTap {
  float norm_x = 0;
  float norm_y = 0;
  std::optional<std::uint32_t> duration_ms;  // left out of the JSON when none
  bool operator==(const MirrorTap&) const = default;
};

struct MirrorSwipe {
  float start_x = 0;
  float start_y = 0;
  float end_x = 0;
  float end_y = 0;
  bool operator==(const MirrorSwipe&) const = default;
};

// The phone's control of the PC.
struct PcMouseMove {
  float dx = 0;
  float dy = 0;
  bool operator==(const PcMouseMove&) const = default;
};

struct PcMouseButton {
  std::string button;
  bool down = false;
  bool operator==(const PcMouseButton&) const = default;
};

struct PcMouseScroll {
  float dx = 0;
  float dy = 0;
  bool operator==(const PcMouseScroll&) const = default;
};

struct PcTextInput {
  std::string text;
  bool operator==(const PcTextInput&) const = default;
};

struct PcMacro {
  std::string macro_id;  // the one key on the link spelt "macro_id"
  bool operator==(const PcMacro&) const = default;
};

struct PcCustomMacro {
  // An ordered list of key names sent as one PcCustomMacro message.
  std::vector<std::string> keys;
  bool operator==(const PcCustomMacro&) const = default;
};

struct MacroDeckSync {
  // CustomMacro's JSON hooks come from the records unit, as for RemoteFsEntry.
  std::vector<records::CustomMacro> macros;
  bool operator==(const MacroDeckSync&) const = default;
};

struct DialNumber {
  std::string number;
  bool operator==(const DialNumber&) const = default;
};

struct TransportSwitch {
  std::string mode;
  std::string ip;
  // A 16-bit port, as with FileOffer::data_port.
  std::uint16_t port = 0;
  bool operator==(const TransportSwitch&) const = default;
};

// The alternatives stand in declaration order; the index of an alternative is its place in the tag list.
using WireMessage = std::variant<
    PairRequest, PairResponse, Ping, Pong, ClipboardText, ClipboardImage, DeviceStatus, InputStart, InputStop,
    InputReturn, MouseMove, MouseButton, MouseScroll, TextInput, KeyAction, FileOffer, FileProgress,
    NotificationEvent, NotificationReply, NotificationDismiss, OtpCode, OpenUrl, CameraCaptureReq, FsListReq,
    FsListResp, FsPullReq, MirrorControl, MirrorFrame, MirrorTap, MirrorSwipe, PcMouseMove, PcMouseButton,
    PcMouseScroll, PcTextInput, PcMacro, PcCustomMacro, MacroDeckSync, DialNumber, TransportSwitch>;

inline constexpr std::size_t kVariantCount = std::variant_size_v<WireMessage>;
// Adding or removing an alternative breaks this assertion, and kWireTags, sized by kVariantCount,
// must change with it.
static_assert(kVariantCount == 39);

// The tag of each alternative, by index.
extern const std::array<std::string_view, kVariantCount> kWireTags;

// The tag of the alternative that `message` holds.
std::string_view wire_tag(const WireMessage& message);

}  // namespace hv::protocol
