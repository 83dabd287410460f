#include "transfer/data_connection.h"

#include <array>

namespace hv::transfer {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// Fills `into` whole within one limit for all of it; the end of the stream first is "early eof".
asio::awaitable<std::expected<void, std::string>> read_exactly(DataConnection& connection,
                                                               std::span<std::byte> into, Duration limit) {
  const auto deadline = Clock::now() + limit;
  std::size_t got = 0;
  while (got < into.size()) {
    const auto left = deadline - Clock::now();
    if (left <= Duration::zero()) co_return std::unexpected(std::string(kDeadlineElapsed));
    auto n = co_await connection.read_some(into.subspan(got), left);
    if (!n) co_return std::unexpected(std::move(n.error()));
    if (*n == 0) co_return std::unexpected(std::string(kEarlyEof));
    got += *n;
  }
  co_return std::expected<void, std::string>{};
}

}  // namespace

protocol::DataResponse refusal_response(std::string reason) {
  protocol::DataResponse response;
  response.reason = std::move(reason);
  return response;
}

asio::awaitable<std::expected<std::string, std::string>> read_data_frame(DataConnection& connection,
                                                                         DataFrameLimits limits) {
  std::array<unsigned char, 4> header{};
  auto got = co_await read_exactly(connection, std::as_writable_bytes(std::span(header)), limits.header_read);
  if (!got) co_return std::unexpected(std::move(got.error()));
  auto length = decode_data_frame_length(header);
  if (!length) co_return std::unexpected(std::move(length.error()));
  std::string body(*length, '\0');
  got = co_await read_exactly(connection, std::as_writable_bytes(std::span(body)), limits.body_read);
  if (!got) co_return std::unexpected(std::move(got.error()));
  co_return body;
}

asio::awaitable<std::expected<void, std::string>> write_data_response(DataConnection& connection,
                                                                      const protocol::DataResponse& response,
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
