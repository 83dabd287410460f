#pragma once

#include <algorithm>
#include <array>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <concepts>
#include <cstddef>
#include <cstring>
#include <expected>
#include <string>
#include <string_view>

#include "protocol/frame.h"
#include "protocol/frame_io.h"

namespace hv::server {

// Frames of one connection read out of one buffer: each read takes whatever has arrived (often a whole
// frame, prefix and body, or several), instead of one read for the prefix and another for the body.
// Lengths outside 1..kMaxFrameBytes are refused before the body is waited for, and the buffer grows only
// with what has arrived, so a peer announcing 16 MiB and sending nothing does not make us hold 16 MiB.
// Unlike protocol::read_frame it may read past the current frame, so it serves the whole rest of a
// connection, never a single frame.
class FrameReader {
 public:
  template <class AsyncReadStream>
  boost::asio::awaitable<std::expected<protocol::WireMessage, protocol::ReadError>> next(
      AsyncReadStream& stream) {
    namespace asio = boost::asio;
    while (true) {
      const std::size_t have = end_ - begin_;
      std::size_t need = kPrefix;
      if (have >= kPrefix) {
        std::array<unsigned char, kPrefix> prefix;
        std::memcpy(prefix.data(), buffer_.data() + begin_, kPrefix);
        const std::uint32_t length = protocol::decode_length_prefix(prefix);
        if (auto refused = protocol::check_frame_length(length))
          co_return std::unexpected(protocol::ReadError(std::move(*refused)));
        need = kPrefix + length;
        if (have >= need) {
          const std::string_view body(buffer_.data() + begin_ + kPrefix, length);
          begin_ += need;
          auto message = protocol::read_wire_message(body);
          if (begin_ == end_) release();
          co_return message;
        }
      }
      make_room(have, need);
      boost::system::error_code ec;
      const auto room = asio::buffer(buffer_.data() + end_, buffer_.size() - end_);
      std::size_t n = 0;
      if constexpr (requires {
                      { stream.read_some(room, ec) } -> std::same_as<asio::awaitable<std::size_t>>;
                    }) {
        n = co_await stream.read_some(room, ec);  // reads without a trip through the executor's queue
      } else {
        n = co_await stream.async_read_some(room, asio::redirect_error(asio::use_awaitable, ec));
      }
      if (ec) co_return std::unexpected(protocol::ReadError(protocol::frame_detail::read_error_text(ec)));
      end_ += n;
    }
  }

 private:
  static constexpr std::size_t kPrefix = 4;
  // Room for a whole TLS record, the most one read brings.
  static constexpr std::size_t kUsualSize = 32 * 1024;

  // Empty: start over at the front, and give back what a large frame made the buffer grow to.
  void release() {
    begin_ = end_ = 0;
    if (buffer_.size() > kUsualSize) buffer_ = std::string();
  }

  // Free space behind the data for the next read, at most what the frame still needs beyond a chunk.
  void make_room(std::size_t have, std::size_t need) {
    if (begin_ > 0 && buffer_.size() - end_ < std::min(need - have, kUsualSize)) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, have);
      begin_ = 0;
      end_ = have;
    }
    const std::size_t wanted =
        std::max(kUsualSize, std::min(need, have + protocol::frame_detail::next_body_chunk(have, need)));
    if (buffer_.size() < wanted) buffer_.resize(wanted);
  }

  std::string buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace hv::server
