#pragma once

// One data-channel connection as the transfer code sees it: timed raw reads and writes, and the frames
// built on them. The program's connection is TLS on a connection context; tests use an in-memory pair.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "protocol/handshake.h"
#include "transfer/data_frame.h"
#include "transfer/download_ending.h"

namespace hv::transfer {

using Duration = std::chrono::steady_clock::duration;

// Reads, writes and waits of one connection run on one thread at a time: its executor is single-threaded.
class DataConnection {
 public:
  virtual ~DataConnection() = default;

  virtual boost::asio::any_io_executor executor() = 0;

  // At least one byte, or 0 when the peer has ended the stream (with or without a TLS close). A time-out
  // fails with "deadline has elapsed".
  virtual boost::asio::awaitable<std::expected<std::size_t, std::string>> read_some(std::span<std::byte> into,
                                                                                    Duration limit) = 0;

  // All of `bytes` within `limit`.
  virtual boost::asio::awaitable<std::expected<void, std::string>> write_all(std::span<const std::byte> bytes,
                                                                             Duration limit) = 0;

  // Ends this side in order after everything written (on TLS a close notification, then the end of the
  // sending side) and tells how the peer's side ended, within `limit`: its first sign of an end, and whether
  // its system had acknowledged every byte written before this call. What the peer still sends meanwhile is
  // read and dropped. Returns as soon as both are known; it does not wait for the peer to take this side's
  // own end.
  virtual boost::asio::awaitable<PhoneEnding> finish(Duration limit) = 0;
};

// `ok` false with the reason, nothing else.
protocol::DataResponse refusal_response(std::string reason);

// One frame's body (1 to 262,144 bytes), each limit of `limits` for its part. Reads nothing past the frame's
// end: what follows a request may be file bytes.
boost::asio::awaitable<std::expected<std::string, std::string>> read_data_frame(DataConnection& connection,
                                                                                DataFrameLimits limits);
// The request that opens a connection: one frame as above, all of it within `limit`.
boost::asio::awaitable<std::expected<std::string, std::string>> read_first_data_frame(
    DataConnection& connection, Duration limit);

// One reply frame under the reply limit of `limits`. The reply is taken by value: the coroutine may run
// after the caller's temporaries are gone.
boost::asio::awaitable<std::expected<void, std::string>> write_data_response(DataConnection& connection,
                                                                             protocol::DataResponse response,
                                                                             DataFrameLimits limits);

}  // namespace hv::transfer
