#pragma once

// The control-link frame: a 4-byte big-endian body length, then one WireMessage as compact JSON.
// This header holds everything that needs no stream; frame_decoder.h takes frames out of received bytes,
// frame_io.h writes them to an Asio stream.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "protocol/wire_message.h"

namespace hv::protocol {

// The largest body read or written on the control link; large enough for a Base64 clipboard image.
inline constexpr std::uint32_t kMaxFrameBytes = 16'777'216;

// Why reading one frame failed. `text` is the wording a peer may be shown and callers compare against;
// logs take `log_form(error)` instead, which leaves out secret values and raw control characters.
struct ReadError {
  ReadError() = default;
  explicit ReadError(std::string text) : text(std::move(text)) {}

  std::string text;
  // The kind of value found in a "pin", "authToken" or "googleIdToken" field, when that value is what
  // `text` quotes.
  std::optional<std::string> secret_kind;
  // The tag as received, when `text` is the unknown-variant error.
  std::optional<std::string> unknown_tag;

  bool operator==(const ReadError&) const = default;
};

// `error.text` made fit for a log line: a quoted secret value is replaced by its kind, and an unknown tag
// is cut to 64 characters with its control characters escaped.
std::string log_form(const ReadError& error);

// "Invalid frame size: {}" for a length prefix outside 1..max_bytes, nothing otherwise.
std::optional<std::string> check_frame_length(std::uint32_t length, std::uint32_t max_bytes = kMaxFrameBytes);
std::string invalid_frame_size_text(std::uint32_t length);

std::uint32_t decode_length_prefix(const std::array<unsigned char, 4>& prefix);
std::array<unsigned char, 4> encode_length_prefix(std::uint32_t length);

// The whole frame of `body`: its length prefix, then the body. The caller has held the body to its
// channel's limit, which is below 4 GiB.
std::string prefixed_frame(std::string_view body);

// Appends the compact JSON of `message`: the tag first, then the fields in declaration order.
void write_wire_message_json(const WireMessage& message, std::string& out);

// The body of one frame, or "Frame exceeds max size: {} bytes".
std::expected<std::string, std::string> encode_frame(const WireMessage& message);

// The whole frame of `message` (length prefix, then body) in `frame`, whose storage is reused; the error
// is encode_frame's, and `frame` then holds no usable frame.
std::expected<void, std::string> encode_prefixed_frame(const WireMessage& message, std::string& frame);

// Decodes the body of one frame.
std::expected<WireMessage, ReadError> read_wire_message(std::string_view body);

}  // namespace hv::protocol
