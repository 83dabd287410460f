#pragma once

// Framing of the data channel: a 4-byte big-endian length (protocol::encode_length_prefix), then that many
// body bytes. The program reads and writes frames over a DataConnection (transfer/data_connection.h); the
// same frames over a plain Asio stream are the tests' (tests/support/data_frame_streams.h).

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "protocol/frame_decoder.h"

namespace hv::transfer {

// Bodies are small JSON records; a peer must not be able to make us allocate more than this per frame.
inline constexpr std::uint32_t kMaxDataFrameLength = 262'144;

inline constexpr std::string_view kDeadlineElapsed = "deadline has elapsed";

struct DataFrameLimits {
  std::chrono::steady_clock::duration header_read = std::chrono::seconds(30);     // the 4 length bytes
  std::chrono::steady_clock::duration body_read = std::chrono::seconds(30);       // the whole body, fresh
  std::chrono::steady_clock::duration response_write = std::chrono::seconds(30);  // length, body, flush
};

// "Invalid data header length: {}": the refusal of a length that is 0 or above the cap.
std::string invalid_data_length_text(std::uint32_t length);

std::string frame_too_large_text(std::size_t size);

// The frame loop of every reader: `read_part(room, deadline)` reads into some of `room` (never past the
// frame's end) before `deadline` and gives how many bytes came, or the error's text. The header's limit
// runs from the start, the body's from when the header is whole.
template <typename ReadPart>
boost::asio::awaitable<std::expected<std::string, std::string>> read_data_frame_by_parts(
    ReadPart read_part, DataFrameLimits limits) {
  using Clock = std::chrono::steady_clock;
  protocol::FrameDecoder decoder(kMaxDataFrameLength);
  auto deadline = Clock::now() + limits.header_read;
  bool body_started = false;
  while (true) {
    const auto decoded = decoder.next();
    if (decoded.status == protocol::FrameDecoder::Status::frame) co_return std::string(decoded.body);
    if (decoded.status == protocol::FrameDecoder::Status::refused)
      co_return std::unexpected(invalid_data_length_text(decoded.length));
    if (decoded.length != 0 && !body_started) {
      body_started = true;
      deadline = Clock::now() + limits.body_read;
    }
    const auto space = decoder.room();
    const auto room = space.first(std::min(space.size(), decoder.missing()));
    std::expected<std::size_t, std::string> got = co_await read_part(room, deadline);
    if (!got) co_return std::unexpected(std::move(got.error()));
    decoder.commit(*got);
  }
}

}  // namespace hv::transfer
