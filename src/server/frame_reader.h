#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <concepts>
#include <cstdint>
#include <expected>
#include <string>

#include "base/deadline_watchdog.h"
#include "protocol/frame.h"
#include "protocol/frame_decoder.h"
#include "protocol/frame_io.h"

namespace hv::server {

// Before pairing a phone may send only its pair_request, which is small. A first frame announcing more is
// refused on its length, before any of its body is kept: no PIN is needed to send one, and a 16 MiB frame
// of small JSON values takes hundreds of MiB to parse.
inline constexpr std::uint32_t kFirstFrameMaxBytes = 65'536;

// The control link's frames of one connection, read out of one buffer: each read takes whatever has
// arrived (often a whole frame, prefix and body, or several), instead of one read for the prefix and
// another for the body. It may read past the current frame, so it serves the whole rest of a connection.
class FrameReader {
 public:
  explicit FrameReader(std::uint32_t max_bytes = protocol::kMaxFrameBytes) : decoder_(max_bytes) {}

  // The largest body accepted from the next frame on.
  void set_max_bytes(std::uint32_t max_bytes) { decoder_.set_max_bytes(max_bytes); }

  // The next message. `expired()` is asked before every read: a time limit that passed while no read
  // was waiting (so cancelling the socket's waits reached nothing) must still end the reading, here with
  // the text of a cancelled wait.
  template <class AsyncReadStream, class Expired>
  boost::asio::awaitable<std::expected<protocol::WireMessage, protocol::ReadError>> next(
      AsyncReadStream& stream, Expired expired) {
    namespace asio = boost::asio;
    while (true) {
      const auto decoded = decoder_.next();
      if (decoded.status == protocol::FrameDecoder::Status::frame)
        co_return protocol::read_wire_message(decoded.body);
      if (decoded.status == protocol::FrameDecoder::Status::refused)
        co_return std::unexpected(protocol::ReadError(protocol::invalid_frame_size_text(decoded.length)));
      if (expired())
        co_return std::unexpected(
            protocol::ReadError(protocol::read_error_text(asio::error::operation_aborted)));
      const auto space = decoder_.room();
      const auto room = asio::buffer(space.data(), space.size());
      boost::system::error_code ec;
      std::size_t n = 0;
      if constexpr (requires {
                      { stream.read_some(room, ec) } -> std::same_as<asio::awaitable<std::size_t>>;
                    }) {
        n = co_await stream.read_some(room, ec);  // reads without a trip through the executor's queue
      } else {
        n = co_await stream.async_read_some(room, asio::redirect_error(asio::use_awaitable, ec));
      }
      decoder_.commit(n);
      if (ec) co_return std::unexpected(protocol::ReadError(protocol::read_error_text(ec)));
    }
  }

  template <class AsyncReadStream>
  boost::asio::awaitable<std::expected<protocol::WireMessage, protocol::ReadError>> next(
      AsyncReadStream& stream) {
    return next(stream, [] { return false; });
  }

  // The next message within `limit`, kept by the read deadline of `deadlines` (whose watchdog cancels the
  // stream's waits). Whether the limit ended the reading is `deadlines.read_expired()` afterwards. The
  // watchdog may find the deadline passed while the reader is between waits (say, while it lets the
  // thread go after a burst of reads), when cancelling reaches no wait; the expiry it records then ends
  // the reading before the next wait starts.
  template <class AsyncReadStream>
  boost::asio::awaitable<std::expected<protocol::WireMessage, protocol::ReadError>> next_within(
      AsyncReadStream& stream, base::DeadlineWatchdog& deadlines,
      base::DeadlineWatchdog::Clock::duration limit) {
    deadlines.arm_read(limit);
    auto message = co_await next(stream, [&deadlines] { return deadlines.read_expired(); });
    deadlines.disarm_read();
    co_return message;
  }

 private:
  protocol::FrameDecoder decoder_;
};

}  // namespace hv::server
