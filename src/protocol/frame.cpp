/*
 * Builds and checks control-link frames. It maps a WireMessage to its tag, checks and converts the
 * 4-byte big-endian length prefix, and encodes a message's JSON body under kMaxFrameBytes.
 * encode_frame returns a bare body that write_raw_frame prefixes later. encode_prefixed_frame
 * writes the JSON behind a placeholder prefix in a reused string and patches the prefix once the
 * size is known. log_form rewrites an error's text only when it has the expected shape.
 */
#include "protocol/frame.h"

#include <cstring>

#include <fmt/format.h>

#include "base/big_endian.h"
#include "base/utf8.h"

namespace hv::protocol {

// The order must match WireMessage's alternatives: wire_tag indexes this array with
// variant::index(), so moving one entry alone would give messages another's tag.
const std::array<std::string_view, kVariantCount> kWireTags = {
    "pair_request",
    "pair_response",
    "ping",
    "pong",
    "clipboard_text",
    "clipboard_image",
    "device_status",
    "input_start",
    "input_stop",
    "input_return",
    "mouse_move",
    "mouse_button",
    "mouse_scroll",
    "text_input",
    "key_action",
    "file_offer",
    "file_progress",
    "notification_event",
    "notification_reply",
    "notification_dismiss",
    "otp_code",
    "open_url",
    "camera_capture_req",
    "fs_list_req",
    "fs_list_resp",
    "fs_pull_req",
    "mirror_control",
    "mirror_frame",
    "mirror_tap",
    "mirror_swipe",
    "pc_mouse_move",
    "pc_mouse_button",
    "pc_mouse_scroll",
    "pc_text_input",
    "pc_macro",
    "pc_custom_macro",
    "macro_deck_sync",
    "dial_number",
    "transport_switch",
};

std::string_view wire_tag(const WireMessage& message) {
  return kWireTags[message.index()];
}

std::string invalid_frame_size_text(std::uint32_t length) {
  return fmt::format("Invalid frame size: {}", length);
}

std::optional<std::string> check_frame_length(std::uint32_t length, std::uint32_t max_bytes) {
  // Zero is refused just like an oversized length; with the default limit, 16'777'217 gives
  // "Invalid frame size: 16777217".
  if (length == 0 || length > max_bytes) return invalid_frame_size_text(length);
  return std::nullopt;
}

std::uint32_t decode_length_prefix(const std::array<unsigned char, 4>& prefix) {
  return base::read_big_endian<std::uint32_t>(prefix.data());
}

std::array<unsigned char, 4> encode_length_prefix(std::uint32_t length) {
  std::array<unsigned char, 4> prefix;
  base::write_big_endian(length, prefix.data());
  return prefix;
}

std::string prefixed_frame(std::string_view body) {
  const auto prefix = encode_length_prefix(static_cast<std::uint32_t>(body.size()));
  std::string frame;
  frame.reserve(prefix.size() + body.size());
  frame.append(reinterpret_cast<const char*>(prefix.data()), prefix.size());
  frame.append(body);
  return frame;
}

namespace {

std::string oversized_frame_text(std::size_t body_size) {
  return fmt::format("Frame exceeds max size: {} bytes", body_size);
}

}  // namespace

std::expected<std::string, std::string> encode_frame(const WireMessage& message) {
  std::string body;
  body.reserve(128);
  write_wire_message_json(message, body);
  // The check runs after encoding, so an oversized message is fully serialized before it is
  // refused; the limit counts the body only, not the prefix.
  if (body.size() > kMaxFrameBytes) return std::unexpected(oversized_frame_text(body.size()));
  return body;
}

std::expected<void, std::string> encode_prefixed_frame(const WireMessage& message, std::string& frame) {
  constexpr std::size_t kPrefix = 4;
  // Four placeholder bytes make the JSON land right after the prefix, and assign drops whatever an
  // earlier call left in the reused string.
  frame.assign(kPrefix, '\0');
  write_wire_message_json(message, frame);
  const std::size_t body_size = frame.size() - kPrefix;
  if (body_size > kMaxFrameBytes) return std::unexpected(oversized_frame_text(body_size));
  const auto prefix = encode_length_prefix(static_cast<std::uint32_t>(body_size));
  // The prefix is written only once the size is known; on the error path above, the four zero
  // bytes remain in front of the body.
  std::memcpy(frame.data(), prefix.data(), kPrefix);
  return {};
}

namespace {

constexpr std::size_t kLoggedTagChars = 64;

// At most 64 characters of `tag`, with C0 controls, DEL and C1 controls written as \u00XX so that a
// hostile tag cannot forge or break log lines.
std::string loggable_tag(std::string_view tag) {
  std::string out;
  std::size_t chars = 0;
  std::size_t i = 0;
  while (i < tag.size() && chars < kLoggedTagChars) {
    const base::Utf8Char c = base::utf8_char_at(tag, i);
    if (c.code_point < 0x20 || (c.code_point >= 0x7F && c.code_point <= 0x9F)) {
      out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(c.code_point));
    } else {
      out.append(tag.substr(i, c.length));
    }
    // This counts characters, not bytes, so the cap of 64 holds for multibyte text; an escape
    // counts as one character though it writes six bytes.
    i += c.length;
    ++chars;
  }
  if (i < tag.size()) out += "...";
  return out;
}

}  // namespace

std::string log_form(const ReadError& error) {
  if (error.unknown_tag) {
    constexpr std::string_view kHead = "unknown variant `";
    // rest is where the text goes on after the raw tag; checking it against the size keeps substr
    // in range. With tag "ab", the head's 17 characters plus 2 give rest 19, and the kept tail
    // starts at the closing backtick.
    const std::size_t rest = kHead.size() + error.unknown_tag->size();
    if (error.text.starts_with(kHead) && rest <= error.text.size())
      return fmt::format("{}{}{}", kHead, loggable_tag(*error.unknown_tag), error.text.substr(rest));
  }
  if (error.secret_kind) {
    constexpr std::string_view kHead = "invalid type: ";
    const std::size_t expected = error.text.rfind(", expected ");
    if (error.text.starts_with(kHead) && expected != std::string::npos)
      return fmt::format("{}{}{}", kHead, *error.secret_kind, error.text.substr(expected));
    // Without the ", expected " part, only the head and the kind are logged, so none of the
    // original text, which may quote the secret, reaches the log.
    return fmt::format("{}{}", kHead, *error.secret_kind);
  }
  return error.text;
}

}  // namespace hv::protocol
