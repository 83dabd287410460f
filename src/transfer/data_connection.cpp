/*
 * Adapts a DataConnection to the frame reader. part_reader turns timed read_some calls into the
 * read_part callback, which works against an absolute deadline. The two frame functions pass it to
 * read_data_frame_by_parts with their part limits. A reply is turned into JSON, length-prefixed
 * and sent with one write_all under the reply limit.
 */
#include "transfer/data_connection.h"

#include "protocol/frame.h"

namespace hv::transfer {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// The failure a frame read gives when the peer ends its stream before the frame is whole.
constexpr std::string_view kEarlyEof = "early eof";

// The frame readers' `read_part` over `connection`: at least one byte before the deadline.
auto part_reader(DataConnection& connection) {
  return
      [&connection](std::span<char> room,
                    Clock::time_point deadline) -> asio::awaitable<std::expected<std::size_t, std::string>> {
        // The time left is worked out again on each call, so every read of one part shares its
        // deadline instead of getting a fresh limit.
        const auto left = deadline - Clock::now();
        if (left <= Duration::zero()) co_return std::unexpected(std::string(kDeadlineElapsed));
        auto n = co_await connection.read_some(std::as_writable_bytes(room), left);
        if (!n) co_return std::unexpected(std::move(n.error()));
        // read_some answers 0 only at the peer's end, so a frame cut short fails here instead of
        // counting zero bytes.
        if (*n == 0) co_return std::unexpected(std::string(kEarlyEof));
        co_return *n;
      };
}

}  // namespace

protocol::DataResponse refusal_response(std::string reason) {
  protocol::DataResponse response;
  response.reason = std::move(reason);
  return response;
}

asio::awaitable<std::expected<std::string, std::string>> read_data_frame(DataConnection& connection,
                                                                         DataFrameLimits limits) {
  // Named: g++ 12 destroys a temporary argument of an awaited call twice.
  auto read_part = part_reader(connection);
  co_return co_await read_data_frame_by_parts(read_part, limits.header_read, limits.body_read);
}

asio::awaitable<std::expected<std::string, std::string>> read_first_data_frame(DataConnection& connection,
                                                                               Duration limit) {
  auto read_part = part_reader(connection);
  // With no body limit, the header's limit covers the whole opening request.
  co_return co_await read_data_frame_by_parts(read_part, limit, std::nullopt);
}

asio::awaitable<std::expected<void, std::string>> write_data_response(DataConnection& connection,
                                                                      protocol::DataResponse response,
                                                                      DataFrameLimits limits) {
  const std::string json = protocol::write_data_response_json(response);
  // The length prefix is 4 bytes, so a body longer than UINT32_MAX cannot be framed and is refused
  // before any byte is written.
  if (json.size() > UINT32_MAX) co_return std::unexpected(frame_too_large_text(json.size()));
  const std::string frame = protocol::prefixed_frame(json);
  co_return co_await connection.write_all(std::as_bytes(std::span(frame)), limits.response_write);
}

}  // namespace hv::transfer
