#pragma once

// Frames over any Asio async stream (plain TCP, a TLS stream, or a test stream): the text of a failed read,
// and writing. Reading is the FrameDecoder's (frame_decoder.h), with a loop of the caller's own that may
// read ahead, or one frame and nothing past it (frame_by_parts.h).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "protocol/frame.h"

namespace hv::protocol {

// The text of a failed read. The peer's end of the connection before a frame was whole is "early eof",
// whether TLS ended with its close notification (end of file) or was cut without one (stream truncated).
inline std::string read_error_text(const boost::system::error_code& ec) {
  if (ec == boost::asio::error::eof || ec == boost::asio::ssl::error::stream_truncated) return "early eof";
  return ec.message();
}

namespace frame_detail {

// Small bodies go out with their prefix in one write, so a TLS stream sends one record, not two.
inline constexpr std::size_t kCoalesceLimit = 16 * 1024;

}  // namespace frame_detail

// Writes the length prefix and `body`, which encode_frame has already held to the size limit.
template <class AsyncWriteStream>
boost::asio::awaitable<std::expected<void, std::string>> write_raw_frame(AsyncWriteStream& stream,
                                                                         std::string_view body) {
  namespace asio = boost::asio;
  boost::system::error_code ec;
  if (body.size() <= frame_detail::kCoalesceLimit) {
    const std::string frame = prefixed_frame(body);
    co_await asio::async_write(stream, asio::buffer(frame), asio::redirect_error(asio::use_awaitable, ec));
  } else {
    const auto prefix = encode_length_prefix(static_cast<std::uint32_t>(body.size()));
    const std::array<asio::const_buffer, 2> buffers{asio::buffer(prefix), asio::buffer(body)};
    co_await asio::async_write(stream, buffers, asio::redirect_error(asio::use_awaitable, ec));
  }
  if (ec) co_return std::unexpected(ec.message());
  co_return std::expected<void, std::string>{};
}

// Encodes `message` and writes it as one frame; an encoding failure is returned before anything is
// written.
template <class AsyncWriteStream>
boost::asio::awaitable<std::expected<void, std::string>> write_message(AsyncWriteStream& stream,
                                                                       const WireMessage& message) {
  auto body = encode_frame(message);
  if (!body) co_return std::unexpected(std::move(body.error()));
  co_return co_await write_raw_frame(stream, *body);
}

}  // namespace hv::protocol
