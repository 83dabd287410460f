/*
 * Tests the data frame reader and writers over a local stream socket pair that lives on one
 * io_context. Each test builds a Channel: `reader` is the side under test and `peer` plays the
 * phone. Bytes are fed from a coroutine spawned on that same context, and the function under test
 * is handed to run_coro with it. The cases cover the accepted length range, lengths that are
 * refused, a peer that ends early, a peer that stalls past the limits, the write format, a round
 * trip, and write failures.
 */
#include "support/data_frame_streams.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "support/run_coro.h"

namespace hv::transfer {
namespace {

namespace asio = boost::asio;
using hv::testing::run_coro;
using Socket = asio::local::stream_protocol::socket;
using namespace std::chrono_literals;

// Builds the length header for `length` without checking it, so cases can announce 0, one past the
// cap, or the largest uint32.
std::string header_bytes(std::uint32_t length) {
  const auto h = protocol::encode_length_prefix(length);
  return std::string(h.begin(), h.end());
}

// A connected pair: `reader` is the side under test, `peer` plays the phone.
struct Channel {
  asio::io_context io;
  Socket reader{io};
  Socket peer{io};
  // Both sockets are linked here and belong to `io`, so the feeding coroutine and the code under
  // test make progress on the same context.
  Channel() { asio::local::connect_pair(reader, peer); }

  // Sends `bytes` from the peer while the test runs; then closes the peer unless asked to stay silent.
  void feed(std::string bytes, bool close_after) {
    // Spawning only queues the coroutine on `io`, and it runs while the context is run. `bytes` is
    // moved into the coroutine's parameter, so it lives until the write ends.
    asio::co_spawn(
        io,
        [](Socket& peer, std::string bytes, bool close_after) -> asio::awaitable<void> {
          co_await asio::async_write(peer, asio::buffer(bytes), asio::use_awaitable);
          // With close_after false the peer stays open and says nothing, which is how the deadline
          // cases are made.
          if (close_after) peer.close();
        }(peer, std::move(bytes), close_after),
        asio::detached);
  }
};

// Each of the three limits is 50 ms, so the stall cases end quickly.
constexpr DataFrameLimits kShortLimits{50ms, 50ms, 50ms};

struct LengthCase {
  std::uint32_t length;
  bool accepted;
  const char* error;
};

TEST(FrameReader, AcceptsLengthsFromOneToTheCap) {
  // Zero and 262145 (one past the cap) are refused, as is the largest uint32. The error prints the
  // length in decimal.
  const LengthCase cases[] = {
      {0, false, "Invalid data header length: 0"},
      {1, true, ""},
      {262'144, true, ""},
      {262'145, false, "Invalid data header length: 262145"},
      {4'294'967'295u, false, "Invalid data header length: 4294967295"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    Channel channel;
    // A refused length is sent with no body, so the reader must refuse it from the header alone.
    const std::string body(c.accepted ? c.length : 0, 'x');
    channel.feed(header_bytes(c.length) + body, true);
    // `{}` gives the default DataFrameLimits.
    auto got = run_coro(channel.io, read_data_frame(channel.reader, {}));
    if (c.accepted) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, body);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST(FrameReader, RefusedLengthLeavesTheFollowingBytesUnread) {
  Channel channel;
  // A zero length followed by "abc". After the refusal, those three bytes must still be in the
  // socket.
  channel.feed(header_bytes(0) + "abc", true);
  auto got = run_coro(channel.io, read_data_frame(channel.reader, {}));
  ASSERT_FALSE(got.has_value());
  std::string rest(3, '\0');
  // asio::read fills all three bytes or throws, so a reader that had consumed them fails the test
  // here.
  asio::read(channel.reader, asio::buffer(rest));
  EXPECT_EQ(rest, "abc");
}

TEST(FrameReader, ConnectionEndingEarlyIsEarlyEof) {
  // The peer closes after each of these: with nothing sent, after 2 of the 4 header bytes, or
  // after a 10-byte header and only 5 body bytes.
  const std::string cases[] = {
      "",                             // nothing at all
      header_bytes(10).substr(0, 2),  // half a header
      header_bytes(10) + "12345",     // half a body
  };
  for (const auto& bytes : cases) {
    SCOPED_TRACE(bytes.size());
    Channel channel;
    channel.feed(bytes, true);
    auto got = run_coro(channel.io, read_data_frame(channel.reader, {}));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "early eof");
  }
}

TEST(FrameReader, StallPastTheLimitIsDeadlineElapsed) {
  const std::string cases[] = {
      "",                             // header never starts
      header_bytes(10).substr(0, 2),  // header stalls halfway
      header_bytes(10) + "12345",     // body stalls halfway, under its own limit
  };
  for (const auto& bytes : cases) {
    SCOPED_TRACE(bytes.size());
    Channel channel;
    // The peer stays open, so only the 50 ms limits can end the read, never an end of stream.
    channel.feed(bytes, false);
    auto got = run_coro(channel.io, read_data_frame(channel.reader, kShortLimits));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "deadline has elapsed");
  }
}

TEST(FrameWriter, WritesBigEndianLengthThenBody) {
  Channel channel;
  // The frame is written on `reader` and read back raw on `peer`.
  auto written = run_coro(channel.io, write_transfer_frame(channel.reader, R"({"ok":true})"));
  ASSERT_TRUE(written.has_value()) << written.error();
  // The 4 header bytes plus the 11-byte body {"ok":true} make 15.
  std::string raw(15, '\0');
  asio::read(channel.peer, asio::buffer(raw));
  EXPECT_EQ(raw, std::string("\x00\x00\x00\x0b", 4) + R"({"ok":true})");
}

TEST(FrameWriter, ResponseRoundTripsThroughTheReader) {
  Channel channel;
  // A non-ASCII UTF-8 body: the header counts bytes, not characters.
  const std::string json = R"({"ok":false,"reason":"Tệp này đang được tải lên ở một kết nối khác"})";
  auto both =
      run_coro(channel.io,
               [](Channel& c, std::string json) -> asio::awaitable<std::expected<std::string, std::string>> {
                 // The write is awaited before the read starts, so the whole frame must already
                 // fit in the socket for the test to finish.
                 auto written = co_await write_data_response(c.reader, json, {});
                 if (!written) co_return std::unexpected(written.error());
                 co_return co_await read_data_frame(c.peer, {});
               }(channel, json));
  ASSERT_TRUE(both.has_value()) << both.error();
  EXPECT_EQ(*both, json);
}

TEST(FrameWriter, ResponseToAPeerThatNeverReadsTimesOut) {
  Channel channel;
  // 8 << 20 is 8,388,608 bytes. The peer never reads, so the write can only end at the 50 ms
  // limit.
  const std::string large(8 << 20, ' ');  // far more than the socket buffers hold
  auto written = run_coro(channel.io, write_data_response(channel.reader, large, kShortLimits));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "deadline has elapsed");
}

TEST(FrameWriter, WriteToAClosedPeerGivesTheIoError) {
  Channel channel;
  // The peer is closed before the write, so the write must fail. Its error is the broken_pipe
  // message passed through as it is.
  channel.peer.close();
  auto written = run_coro(channel.io, write_transfer_frame(channel.reader, "{}"));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), boost::system::error_code(asio::error::broken_pipe).message());
}

}  // namespace
}  // namespace hv::transfer
