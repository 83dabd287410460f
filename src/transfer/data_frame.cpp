#include "transfer/data_frame.h"

#include <fmt/format.h>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

namespace hv::transfer {

std::expected<std::uint32_t, std::string> decode_data_frame_length(std::span<const unsigned char, 4> header) {
  const std::uint32_t length = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                               (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
  if (length == 0 || length > kMaxDataFrameLength) {
    return std::unexpected(fmt::format("Invalid data header length: {}", length));
  }
  return length;
}

std::array<unsigned char, 4> encode_frame_length(std::uint32_t length) {
  return {static_cast<unsigned char>(length >> 24), static_cast<unsigned char>(length >> 16),
          static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
}

std::string read_error_text(const boost::system::error_code& ec) {
  // A phone that drops the TCP connection without a TLS close is still just a connection that ended.
  if (ec == boost::asio::error::eof || ec == boost::asio::ssl::error::stream_truncated) {
    return std::string(kEarlyEof);
  }
  return ec.message();
}

std::string frame_too_large_text(std::size_t size) {
  return fmt::format("Frame too large to send: {} bytes", size);
}

}  // namespace hv::transfer
