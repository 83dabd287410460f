#pragma once

// Frames over any Asio async stream (plain TCP, a TLS stream, or a test stream). Each operation reads or
// writes exactly one frame and keeps no state between calls; after a failure the stream is out of step
// with the frame boundaries and the caller uses it for no further frame.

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
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "protocol/frame.h"

namespace hv::protocol {

namespace frame_detail {

// The body buffer grows with what has arrived instead of being sized from the prefix: a peer that
// announces 16 MiB and then sends nothing must not make us hold 16 MiB for it.
inline constexpr std::size_t kFirstBodyChunk = 64 * 1024;

inline std::size_t next_body_chunk(std::size_t received, std::size_t total) {
  return std::min(total - received, std::max(kFirstBodyChunk, received));
}

inline std::string read_error_text(const boost::system::error_code& ec) {
  // The peer ended its side (TLS close notification, or TCP FIN) before the frame was whole.
  if (ec == boost::asio::error::eof) return "early eof";
  return ec.message();
}

// Small bodies go out with their prefix in one write, so a TLS stream sends one record, not two.
inline constexpr std::size_t kCoalesceLimit = 16 * 1024;

}  // namespace frame_detail

// Reads one frame and returns its body, refusing lengths outside 1..max_bytes before any body byte is
// read. Reads nothing beyond the frame's end.
template <class AsyncReadStream>
boost::asio::awaitable<std::expected<std::string, std::string>> read_frame_body(AsyncReadStream& stream,
                                                                                std::uint32_t max_bytes) {
  namespace asio = boost::asio;
  boost::system::error_code ec;
  std::array<unsigned char, 4> prefix{};
  co_await asio::async_read(stream, asio::buffer(prefix), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected(frame_detail::read_error_text(ec));

  const std::uint32_t length = decode_length_prefix(prefix);
  if (auto refused = check_frame_length(length, max_bytes)) co_return std::unexpected(std::move(*refused));

  std::string body;
  while (body.size() < length) {
    const std::size_t received = body.size();
    const std::size_t chunk = frame_detail::next_body_chunk(received, length);
    body.resize(received + chunk);
    co_await asio::async_read(stream, asio::buffer(body.data() + received, chunk),
                              asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::unexpected(frame_detail::read_error_text(ec));
  }
  co_return body;
}

// Reads one control-link frame and decodes its WireMessage.
template <class AsyncReadStream>
boost::asio::awaitable<std::expected<WireMessage, ReadError>> read_frame(AsyncReadStream& stream) {
  auto body = co_await read_frame_body(stream, kMaxFrameBytes);
  if (!body) co_return std::unexpected(ReadError(std::move(body.error())));
  co_return read_wire_message(*body);
}

// Writes the length prefix and `body`, which encode_frame has already held to the size limit.
template <class AsyncWriteStream>
boost::asio::awaitable<std::expected<void, std::string>> write_raw_frame(AsyncWriteStream& stream,
                                                                         std::string_view body) {
  namespace asio = boost::asio;
  const auto prefix = encode_length_prefix(static_cast<std::uint32_t>(body.size()));
  boost::system::error_code ec;
  if (body.size() <= frame_detail::kCoalesceLimit) {
    std::string frame;
    frame.reserve(prefix.size() + body.size());
    frame.append(reinterpret_cast<const char*>(prefix.data()), prefix.size());
    frame.append(body);
    co_await asio::async_write(stream, asio::buffer(frame), asio::redirect_error(asio::use_awaitable, ec));
  } else {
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
