#pragma once

// The packet loop of one video session over any stream: a TLS stream on the server, an in-memory one in
// tests and fuzzing.
//
// `Watch` is what the connection keeps beside its stream:
//   void arm_read(); void disarm_read();  the time limit of one read (header or payload)
//   bool read_expired() const;            whether that limit has passed (the stream's wait was cancelled)
//   bool stopped() const;                 whether the session's stop signal has come (the same)
// A stop ends the loop without an error, whichever read it interrupts.

#include <array>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <concepts>
#include <cstddef>
#include <expected>
#include <span>
#include <string>

#include "protocol/frame_io.h"
#include "video/packet.h"
#include "video/session.h"

namespace hv::video {

enum class ReadEnd { done, stopped, expired, failed };

// Fills `into` whole within one armed time limit. A failed read's text goes to `error`.
template <class Stream, class Watch>
boost::asio::awaitable<ReadEnd> read_exact(Stream& stream, Watch& watch, std::span<unsigned char> into,
                                           std::string& error) {
  namespace asio = boost::asio;
  watch.arm_read();
  ReadEnd end = ReadEnd::done;
  std::size_t got = 0;
  while (got < into.size()) {
    // Asked before each wait too: a stop or a time limit that came while no wait was pending (the stream
    // let the thread go between reads) reached no wait to cancel.
    if (watch.stopped()) {
      end = ReadEnd::stopped;
      break;
    }
    if (watch.read_expired()) {
      end = ReadEnd::expired;
      break;
    }
    const auto room = asio::buffer(into.data() + got, into.size() - got);
    boost::system::error_code ec;
    if constexpr (requires {
                    { stream.read_some(room, ec) } -> std::same_as<asio::awaitable<std::size_t>>;
                  }) {
      got += co_await stream.read_some(room, ec);  // no trip through the executor's queue
    } else {
      got += co_await stream.async_read_some(room, asio::redirect_error(asio::use_awaitable, ec));
    }
    if (ec && !watch.stopped() && !watch.read_expired()) {
      error = protocol::read_error_text(ec);
      end = ReadEnd::failed;
      break;
    }
  }
  watch.disarm_read();
  co_return end;
}

// Reads packets and hands each to the session until a read fails, a limit is broken or the session is
// stopped (which is no error).
template <class Stream, class Watch>
boost::asio::awaitable<std::expected<void, std::string>> run_packet_loop(Stream& stream, Watch& watch,
                                                                         VideoSession& session) {
  std::array<unsigned char, kPacketHeaderBytes> head{};
  std::string error;
  while (true) {
    switch (co_await read_exact(stream, watch, std::span<unsigned char>(head), error)) {
      case ReadEnd::done:
        break;
      case ReadEnd::stopped:
        co_return std::expected<void, std::string>{};
      case ReadEnd::expired:
        co_return std::unexpected(std::string("Video channel idle timeout"));
      case ReadEnd::failed:
        co_return std::unexpected(std::move(error));
    }
    const VideoPacketHeader header = decode_video_packet_header(head);
    const PacketKind kind = classify_packet(header.flags, session.jpeg_codec());
    if (auto refused = payload_length_error(kind, header.payload_len)) co_return std::unexpected(*refused);
    if (header.payload_len == 0) continue;  // only a keepalive may be empty
    auto& payload = session.payload_buffer();
    payload.resize(header.payload_len);
    switch (co_await read_exact(stream, watch, std::span<unsigned char>(payload), error)) {
      case ReadEnd::done:
        break;
      case ReadEnd::stopped:
        co_return std::expected<void, std::string>{};
      case ReadEnd::expired:
        co_return std::unexpected(std::string(kind == PacketKind::keepalive
                                                  ? "Video keepalive payload read timeout"
                                                  : "Video packet payload read timeout"));
      case ReadEnd::failed:
        co_return std::unexpected(std::move(error));
    }
    if (kind != PacketKind::keepalive) session.on_packet(kind, header);
  }
}

}  // namespace hv::video
