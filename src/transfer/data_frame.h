#pragma once

// Framing of the data channel: a 4-byte big-endian length, then that many body bytes (protocol's frame
// codec). The program reads and writes frames over a DataConnection (transfer/data_connection.h); the
// same frames over a plain Asio stream are the tests' (tests/support/data_frame_streams.h).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "protocol/frame_by_parts.h"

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

// The frame of every data-channel reader, under this channel's cap and refusal text: `read_part` as for
// protocol::read_frame_by_parts, the header's limit from the start, the body's from when the header is
// whole. Without a body limit the header's holds for the whole frame: the request that opens a connection
// comes in one write, so a body that trickles in gets no fresh limit of its own.
template <typename ReadPart>
boost::asio::awaitable<std::expected<std::string, std::string>> read_data_frame_by_parts(
    ReadPart read_part, std::chrono::steady_clock::duration header,
    std::optional<std::chrono::steady_clock::duration> body) {
  // Named: g++ 12 destroys a temporary argument of an awaited call twice.
  const protocol::FramePartLimits parts{kMaxDataFrameLength, header, body};
  co_return co_await protocol::read_frame_by_parts(std::move(read_part), parts, &invalid_data_length_text);
}

}  // namespace hv::transfer
