#pragma once

// Framing of the data channel: a 4-byte big-endian length, then that many body bytes. Works over any
// Asio async stream (TLS in the program, plain sockets in tests).

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/error_code.hpp>

#include "protocol/frame_decoder.h"
#include "protocol/frame_io.h"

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

std::array<unsigned char, 4> encode_frame_length(std::uint32_t length);

std::string frame_too_large_text(std::size_t size);

namespace detail {

struct TimedResult {
  boost::system::error_code ec;
  std::size_t bytes = 0;
  bool timed_out = false;
};

// Runs one deferred read or write against a timer; whichever finishes first cancels the other, and both
// have completed before this returns, so no buffer is left in use.
template <typename DeferredOperation>
boost::asio::awaitable<TimedResult> run_with_deadline(DeferredOperation operation,
                                                      std::chrono::steady_clock::duration limit) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
  auto result = co_await boost::asio::experimental::make_parallel_group(
                    std::move(operation), timer.async_wait(boost::asio::deferred))
                    .async_wait(boost::asio::experimental::wait_for_one(), boost::asio::use_awaitable);
  const auto& order = std::get<0>(result);
  const boost::system::error_code& timer_ec = std::get<3>(result);
  if (order[0] == 1 && !timer_ec) co_return TimedResult{{}, std::get<2>(result), true};
  co_return TimedResult{std::get<1>(result), std::get<2>(result), false};
}

}  // namespace detail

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

// Reads one frame and gives its raw body (1 to 262,144 bytes); the caller parses it. Reads nothing past
// the frame's end: what follows a request may be file bytes.
template <typename AsyncReadStream>
boost::asio::awaitable<std::expected<std::string, std::string>> read_data_frame(AsyncReadStream& stream,
                                                                                DataFrameLimits limits) {
  // Named: g++ 12 destroys a temporary argument of an awaited call twice.
  auto read_part = [&stream](std::span<char> room, std::chrono::steady_clock::time_point deadline)
      -> boost::asio::awaitable<std::expected<std::size_t, std::string>> {
    const detail::TimedResult got = co_await detail::run_with_deadline(
        boost::asio::async_read(stream, boost::asio::buffer(room.data(), room.size()), boost::asio::deferred),
        deadline - std::chrono::steady_clock::now());
    if (got.timed_out) co_return std::unexpected(std::string(kDeadlineElapsed));
    if (got.ec) co_return std::unexpected(protocol::read_error_text(got.ec));
    co_return got.bytes;
  };
  co_return co_await read_data_frame_by_parts(read_part, limits);
}

// Writes the length and the payload in one gathered write; a completed write has been handed to the
// transport in full, which is all the flushing an Asio stream has.
template <typename AsyncWriteStream>
boost::asio::awaitable<std::expected<void, std::string>> write_transfer_frame(AsyncWriteStream& stream,
                                                                              std::string_view payload) {
  if (payload.size() > UINT32_MAX) co_return std::unexpected(frame_too_large_text(payload.size()));
  const auto header = encode_frame_length(static_cast<std::uint32_t>(payload.size()));
  const std::array buffers{boost::asio::buffer(header), boost::asio::buffer(payload)};
  boost::system::error_code ec;
  co_await boost::asio::async_write(stream, buffers,
                                    boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  if (ec) co_return std::unexpected(ec.message());
  co_return std::expected<void, std::string>{};
}

// Writes one reply whose compact JSON text the caller has already produced, under one time limit for the
// whole frame.
template <typename AsyncWriteStream>
boost::asio::awaitable<std::expected<void, std::string>> write_data_response(AsyncWriteStream& stream,
                                                                             std::string_view response_json,
                                                                             DataFrameLimits limits) {
  if (response_json.size() > UINT32_MAX)
    co_return std::unexpected(frame_too_large_text(response_json.size()));
  const auto header = encode_frame_length(static_cast<std::uint32_t>(response_json.size()));
  const std::array buffers{boost::asio::buffer(header), boost::asio::buffer(response_json)};
  detail::TimedResult done = co_await detail::run_with_deadline(
      boost::asio::async_write(stream, buffers, boost::asio::deferred), limits.response_write);
  if (done.timed_out) co_return std::unexpected(std::string(kDeadlineElapsed));
  if (done.ec) co_return std::unexpected(done.ec.message());
  co_return std::expected<void, std::string>{};
}

}  // namespace hv::transfer
