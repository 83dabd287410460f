#pragma once

// The opening records of the data and video channels: the phone's request and the PC's reply. They are
// plain JSON objects without a "type" key, sent and read as frames of their own (frame.h, frame_by_parts.h).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "json/value.h"
#include "protocol/frame.h"

namespace hv::protocol {

struct VideoHandshake {
  std::optional<std::string> auth_token;
  std::string codec;  // "h264" or "jpeg"
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const VideoHandshake&) const = default;
};

struct VideoHandshakeReply {
  bool ok = false;
  std::optional<std::string> reason;  // left out when none
  bool operator==(const VideoHandshakeReply&) const = default;
};

struct DataRequest {
  std::string op;  // "upload" or "download"
  std::optional<std::string> auth_token;
  std::string transfer_id;
  std::string file_id;
  std::string file_name;
  std::string relative_path;
  std::uint64_t size = 0;
  std::string sha256;  // empty when the phone has no digest
  std::uint64_t offset = 0;
  bool copy_to_clipboard = false;
  std::uint64_t batch_index = 0;
  std::uint64_t batch_total = 0;
  bool operator==(const DataRequest&) const = default;
};

// Every key but `ok` is left out when it has no value.
struct DataResponse {
  bool ok = false;
  std::optional<std::string> reason;
  std::optional<std::uint64_t> size;
  std::optional<std::string> file_name;
  std::optional<std::string> relative_path;
  std::optional<std::string> sha256;
  std::optional<std::uint64_t> resume_offset;
  std::optional<bool> verified;
  std::optional<std::string> saved_path;
  bool operator==(const DataResponse&) const = default;
};

// Readers of a parsed frame body (parse it with json::parse, whose default keeps repeated keys, so that a
// key given twice is refused). Errors carry no position; log them through log_form, which keeps a
// mistyped authToken's value out of the log.
std::expected<VideoHandshake, ReadError> video_handshake_from_value(json::Value&& value);
std::expected<DataRequest, ReadError> data_request_from_value(json::Value&& value);

std::string write_video_handshake_reply_json(const VideoHandshakeReply& reply);
std::string write_data_response_json(const DataResponse& response);

}  // namespace hv::protocol
