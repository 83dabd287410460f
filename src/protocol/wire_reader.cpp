// Reading one frame body into a WireMessage. The whole value is parsed first, since the tag may stand
// anywhere; errors met while the text and the tag are read carry a position, field errors do not.

#include <fmt/format.h>

#include <array>
#include <optional>
#include <span>
#include <utility>

#include "json/record.h"
#include "json/value.h"
#include "protocol/frame.h"
#include "protocol/records_json.h"
#include "protocol/secret_quotes.h"

namespace hv::protocol {

namespace {

using json::default_field;
using json::field;
using json::Field;
using json::optional_field;
using json::Record;

#define HV_RECORD(Type, ...)                               \
  constexpr Field<Type> k##Type##Fields[] = {__VA_ARGS__}; \
  constexpr Record<Type> k##Type {                         \
    "struct variant WireMessage::" #Type, k##Type##Fields  \
  }

HV_RECORD(PairRequest, field<&PairRequest::device_id>("deviceId"),
          field<&PairRequest::device_name>("deviceName"), field<&PairRequest::platform>("platform"),
          optional_field<&PairRequest::pin>("pin"), optional_field<&PairRequest::auth_token>("authToken"),
          default_field<&PairRequest::transport>("transport"),
          default_field<&PairRequest::google_id_token>("googleIdToken"));
HV_RECORD(PairResponse, field<&PairResponse::accepted>("accepted"),
          optional_field<&PairResponse::auth_token>("authToken"),
          field<&PairResponse::server_name>("serverName"),
          default_field<&PairResponse::server_device_id>("serverDeviceId"),
          optional_field<&PairResponse::reason>("reason"));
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
          default_field<&MirrorTap::duration_ms>("durationMs"));
HV_RECORD(MirrorSwipe, field<&MirrorSwipe::start_x>("startX"), field<&MirrorSwipe::start_y>("startY"),
          field<&MirrorSwipe::end_x>("endX"), field<&MirrorSwipe::end_y>("endY"));
HV_RECORD(PcMouseMove, field<&PcMouseMove::dx>("dx"), field<&PcMouseMove::dy>("dy"));
HV_RECORD(PcMouseButton, field<&PcMouseButton::button>("button"), field<&PcMouseButton::down>("down"));
HV_RECORD(PcMouseScroll, field<&PcMouseScroll::dx>("dx"), field<&PcMouseScroll::dy>("dy"));
HV_RECORD(PcTextInput, field<&PcTextInput::text>("text"));
HV_RECORD(PcMacro, field<&PcMacro::macro_id>("macro_id"));
HV_RECORD(PcCustomMacro, field<&PcCustomMacro::keys>("keys"));
HV_RECORD(MacroDeckSync, field<&MacroDeckSync::macros>("macros"));
HV_RECORD(DialNumber, field<&DialNumber::number>("number"));
HV_RECORD(TransportSwitch, field<&TransportSwitch::mode>("mode"), field<&TransportSwitch::ip>("ip"),
          field<&TransportSwitch::port>("port"));

#undef HV_RECORD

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
static_assert(std::tuple_size_v<decltype(kRecords)> == kVariantCount);

template <std::size_t I>
bool read_variant(json::Source& s, WireMessage& out) {
  using T = std::variant_alternative_t<I, WireMessage>;
  static_assert(
      std::is_same_v<const Record<T>*, std::remove_cv_t<std::tuple_element_t<I, decltype(kRecords)>>>);
  T value{};
  if (!json::read_record(s, *std::get<I>(kRecords), value)) return false;
  out.emplace<I>(std::move(value));
  return true;
}

using VariantReader = bool (*)(json::Source&, WireMessage&);
constexpr auto kReaders = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<VariantReader, kVariantCount>{&read_variant<I>...};
}
(std::make_index_sequence<kVariantCount>{});

constexpr json::ValueSourceOptions kLinkOptions{.long_array = json::LongArray::InSequence};

std::string unknown_variant_text(std::string_view tag) {
  std::string text = fmt::format("unknown variant `{}`, expected one of ", tag);
  for (std::size_t i = 0; i < kWireTags.size(); ++i) {
    if (i > 0) text += ", ";
    text += fmt::format("`{}`", kWireTags[i]);
  }
  return text;
}

std::string with_position(std::string message, json::Position at) {
  return json::Error{std::move(message), at}.text();
}

// Where a value that starts after `offset` (white space and one ':' skipped) begins in the body.
json::Position position_of_value_after(std::string_view body, std::size_t offset) {
  while (offset < body.size() && (body[offset] == ' ' || body[offset] == '\t' || body[offset] == '\n' ||
                                  body[offset] == '\r' || body[offset] == ':'))
    ++offset;
  json::Position p;
  for (std::size_t i = 0; i < offset; ++i) {
    if (body[i] == '\n') {
      ++p.line;
      p.column = 0;
    } else {
      ++p.column;
    }
  }
  return p;
}

std::size_t offset_of(std::string_view body, json::Position p) {
  std::size_t offset = 0;
  for (std::uint32_t line = 1; line < p.line && offset < body.size(); ++offset)
    if (body[offset] == '\n') ++line;
  return offset + p.column;
}

// Positions of a parsed body, worked out from its text only when an error needs one.

// Where the whole value ends.
json::Position root_end(std::string_view body) {
  json::TextSource s(body);
  s.skip();
  return s.position();
}

// Where the `nth` "type" key of the top-level object ends (just after its closing quote) and where its value
// ends.
std::pair<json::Position, json::Position> type_entry(std::string_view body, std::size_t nth) {
  json::TextSource s(body);
  s.begin_object();
  for (;;) {
    std::string_view key;
    bool more = false;
    if (!s.next_key(key, more) || !more) return {};
    if (key == "type" && nth-- == 0) {
      const json::Position key_end = s.position();
      s.skip();
      return {key_end, s.position()};
    }
    s.skip();
  }
}

// Where the first element of the top-level array ends.
json::Position first_element_end(std::string_view body) {
  json::TextSource s(body);
  bool more = false;
  s.begin_array();
  s.next_element(more);
  s.skip();
  return s.position();
}

// Checks a tag value and gives its alternative index. Reading stops after a scalar tag, and before a
// container one, whose contents are never looked at. `positions()` gives where the tag starts and ends.
template <class Positions>
std::expected<std::size_t, ReadError> tag_index(const json::Value& tag, Positions positions) {
  if (tag.kind() != json::Kind::String) {
    const bool container = tag.kind() == json::Kind::Array || tag.kind() == json::Kind::Object;
    const auto [start, end] = positions();
    return std::unexpected(ReadError(
        with_position(fmt::format("invalid type: {}, expected variant identifier", json::describe(tag)),
                      container ? start : end)));
  }
  const std::string_view name = tag.as_string();
  for (std::size_t i = 0; i < kWireTags.size(); ++i)
    if (kWireTags[i] == name) return i;
  ReadError error(with_position(unknown_variant_text(name), positions().second));
  error.unknown_tag = name;
  return std::unexpected(std::move(error));
}

// The secret fields of the pairing messages, by key and by place in the array form.
struct SecretField {
  std::size_t variant;
  std::string_view key;
  std::size_t element;
};
constexpr SecretField kSecretFields[] = {
    {0, "pin", 3}, {0, "authToken", 4}, {0, "googleIdToken", 6}, {1, "authToken", 1}};

// Collected before reading, which moves strings out of the value.
SecretQuotes secret_quotes(std::size_t variant, const json::Value& object,
                           std::span<const json::Value> elements) {
  SecretQuotes quotes;
  for (const SecretField& f : kSecretFields) {
    if (f.variant != variant) continue;
    if (object.kind() == json::Kind::Object) {
      for (const json::Member& m : object.as_object())
        if (m.key == f.key) quotes.note(m.value);
    } else if (f.element < elements.size()) {
      quotes.note(elements[f.element]);
    }
  }
  return quotes;
}

ReadError field_error(const json::Error& error, const SecretQuotes& quotes) {
  ReadError out(error.text());
  quotes.apply(out);
  return out;
}

}  // namespace

bool read_into(json::Source& s, OfferedFile& out) {
  return json::read_record(s, kOfferedFile, out);
}

std::expected<WireMessage, ReadError> read_wire_message(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed) return std::unexpected(ReadError(parsed.error().text()));
  json::Value& root = *parsed;

  WireMessage message;
  if (root.kind() == json::Kind::Object) {
    const json::Value* tag = nullptr;
    std::optional<std::size_t> index;
    for (const json::Member& m : root.as_object()) {
      if (m.key != "type") continue;
      if (tag)
        return std::unexpected(ReadError(with_position("duplicate field `type`", type_entry(body, 1).first)));
      tag = &m.value;
      // An unknown or ill-typed tag ends reading where it stands, before any later entry is looked at.
      auto found = tag_index(*tag, [&] {
        const auto [key_end, value_end] = type_entry(body, 0);
        return std::pair{position_of_value_after(body, offset_of(body, key_end)), value_end};
      });
      if (!found) return std::unexpected(std::move(found.error()));
      index = *found;
    }
    if (!index) return std::unexpected(ReadError(with_position("missing field `type`", root_end(body))));
    const auto quotes = secret_quotes(*index, root, {});
    // "type" is no field of any variant, so the record reader skips it like any other unknown key.
    json::ValueSource source(std::move(root), kLinkOptions);
    if (!kReaders[*index](source, message)) return std::unexpected(field_error(source.error(), quotes));
    return message;
  }
  if (root.kind() == json::Kind::Array) {
    const std::span<const json::Value> elements = root.as_array();
    if (elements.empty())
      return std::unexpected(ReadError(with_position("missing field `type`", root_end(body))));
    auto index = tag_index(elements.front(), [&] {
      const std::size_t after_bracket = body.find('[') + 1;
      return std::pair{position_of_value_after(body, after_bracket), first_element_end(body)};
    });
    if (!index) return std::unexpected(std::move(index.error()));
    const std::span<const json::Value> rest = elements.subspan(1);
    const auto quotes = secret_quotes(*index, json::Value{}, rest);
    json::ValueSource source(rest, kLinkOptions);
    if (!kReaders[*index](source, message)) return std::unexpected(field_error(source.error(), quotes));
    return message;
  }
  return std::unexpected(ReadError(with_position(
      fmt::format("invalid type: {}, expected internally tagged enum WireMessage", json::describe(root)),
      root_end(body))));
}

}  // namespace hv::protocol
