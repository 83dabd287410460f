#pragma once

// One frame read through a FrameDecoder by a caller's own timed reads, and nothing past its end: on the data
// channel file bytes follow the request, on the video channel packets follow the handshake.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "protocol/frame_decoder.h"

namespace hv::protocol {

struct FramePartLimits {
  std::uint32_t max_bytes = 0;                 // the largest body accepted
  std::chrono::steady_clock::duration prefix;  // the 4 length bytes, from the start
  // The whole body, from when the prefix is whole. None: the body is due by the prefix's own deadline, so
  // the whole frame has `prefix` (a first message, which a peer sends in one write).
  std::optional<std::chrono::steady_clock::duration> body;
};

// The body of one frame. `read_part(room, deadline)` reads at least one byte into the front of `room`
// before `deadline` and gives how many came, or the error's text, which ends the reading as it is. A length
// outside 1..max_bytes ends it with `refusal_text(length)`, before any of the body is read.
template <typename ReadPart>
boost::asio::awaitable<std::expected<std::string, std::string>> read_frame_by_parts(
    ReadPart read_part, FramePartLimits limits, std::string (*refusal_text)(std::uint32_t)) {
  using Clock = std::chrono::steady_clock;
  FrameDecoder decoder(limits.max_bytes);
  auto deadline = Clock::now() + limits.prefix;
  bool body_started = false;
  while (true) {
    const auto decoded = decoder.next();
    if (decoded.status == FrameDecoder::Status::frame) co_return std::string(decoded.body);
    if (decoded.status == FrameDecoder::Status::refused)
      co_return std::unexpected(refusal_text(decoded.length));
    if (decoded.length != 0 && !body_started) {
      body_started = true;
      if (limits.body) deadline = Clock::now() + *limits.body;
    }
    const auto space = decoder.room();
    const auto room = space.first(std::min(space.size(), decoder.missing()));
    std::expected<std::size_t, std::string> got = co_await read_part(room, deadline);
    if (!got) co_return std::unexpected(std::move(got.error()));
    decoder.commit(*got);
  }
}

}  // namespace hv::protocol
