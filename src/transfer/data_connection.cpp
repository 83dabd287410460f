#include "transfer/data_connection.h"

#include <algorithm>
#include <array>

#include "protocol/frame_decoder.h"

namespace hv::transfer {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kEarlyEof = "early eof";

}  // namespace

protocol::DataResponse refusal_response(std::string reason) {
  protocol::DataResponse response;
  response.reason = std::move(reason);
  return response;
}

asio::awaitable<std::expected<std::string, std::string>> read_data_frame(DataConnection& connection,
                                                                         DataFrameLimits limits) {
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
      deadline = Clock::now() + limits.body_read;  // the body's limit starts when the header is whole
    }
    const auto left = deadline - Clock::now();
    if (left <= Duration::zero()) co_return std::unexpected(std::string(kDeadlineElapsed));
    // Nothing past the frame's end is read: what follows a request may be file bytes.
    const auto space = decoder.room();
    const auto room = space.first(std::min(space.size(), decoder.missing()));
    auto n = co_await connection.read_some(std::as_writable_bytes(room), left);
    if (!n) co_return std::unexpected(std::move(n.error()));
    if (*n == 0) co_return std::unexpected(std::string(kEarlyEof));
    decoder.commit(*n);
  }
}

asio::awaitable<std::expected<void, std::string>> write_data_response(DataConnection& connection,
                                                                      protocol::DataResponse response,
                                                                      DataFrameLimits limits) {
  const std::string json = protocol::write_data_response_json(response);
  if (json.size() > UINT32_MAX) co_return std::unexpected(frame_too_large_text(json.size()));
  std::string frame;
  frame.reserve(4 + json.size());
  const auto header = encode_frame_length(static_cast<std::uint32_t>(json.size()));
  frame.append(header.begin(), header.end());
  frame += json;
  co_return co_await connection.write_all(std::as_bytes(std::span(frame)), limits.response_write);
}

}  // namespace hv::transfer
