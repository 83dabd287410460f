#pragma once

// The data channel's frames over any Asio async stream (plain sockets, or TLS as in data_frame_tls_test), for
// tests and the frame reader's fuzz target; the program reads and writes them over a DataConnection. Same
// limits and texts as the program's forms.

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

#include "protocol/frame.h"
#include "protocol/frame_io.h"
#include "transfer/data_frame.h"

namespace hv::transfer {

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
  co_return co_await read_data_frame_by_parts(read_part, limits.header_read, limits.body_read);
}

// Writes the length and the payload in one gathered write; a completed write has been handed to the
// transport in full, which is all the flushing an Asio stream has.
template <typename AsyncWriteStream>
boost::asio::awaitable<std::expected<void, std::string>> write_transfer_frame(AsyncWriteStream& stream,
                                                                              std::string_view payload) {
  if (payload.size() > UINT32_MAX) co_return std::unexpected(frame_too_large_text(payload.size()));
  const auto header = protocol::encode_length_prefix(static_cast<std::uint32_t>(payload.size()));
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
  const auto header = protocol::encode_length_prefix(static_cast<std::uint32_t>(response_json.size()));
  const std::array buffers{boost::asio::buffer(header), boost::asio::buffer(response_json)};
  detail::TimedResult done = co_await detail::run_with_deadline(
      boost::asio::async_write(stream, buffers, boost::asio::deferred), limits.response_write);
  if (done.timed_out) co_return std::unexpected(std::string(kDeadlineElapsed));
  if (done.ec) co_return std::unexpected(done.ec.message());
  co_return std::expected<void, std::string>{};
}

}  // namespace hv::transfer
