/*
 * Tests for the code that writes frames to a stream and for the text given to read errors. Frames
 * are written through write_message and write_raw_frame, either to TestStream, which records what
 * was written and can fail after a set number of bytes, or to a real local socket pair, whose far
 * end is read back with FrameDecoder. Each coroutine is run to completion on the fixture's
 * io_context with run_coro.
 */
#include "protocol/frame_io.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/ssl/error.hpp>

#include "protocol/frame_decoder.h"
#include "support/run_coro.h"
#include "support/test_stream.h"

namespace hv::protocol {
namespace {

using hv::testing::run_coro;
using testing::TestStream;

class FrameIo : public ::testing::Test {
 protected:
  boost::asio::io_context io;
  TestStream stream{io.get_executor()};
};

TEST(ReadErrorText, TheEndOfTheConnectionIsEarlyEofHoweverTlsEnded) {
  namespace asio = boost::asio;
  EXPECT_EQ(read_error_text(asio::error::eof), "early eof");
  // A TLS stream that ends without a clean shutdown reads the same as a plain EOF; every other
  // error keeps its own message.
  EXPECT_EQ(read_error_text(asio::ssl::error::stream_truncated), "early eof");
  const boost::system::error_code reset = asio::error::connection_reset;
  EXPECT_EQ(read_error_text(reset), reset.message());
}

TEST_F(FrameIo, WrittenFrameIsLengthThenCompactBody) {
  ASSERT_TRUE(run_coro(io, write_message(stream, Pong{5})).has_value());
  // The prefix is the body length, big-endian: the compact JSON is 22 bytes, 0x16.
  EXPECT_EQ(stream.written(), std::string("\x00\x00\x00\x16", 4) + R"({"type":"pong","ts":5})");
}

TEST_F(FrameIo, OversizedMessageIsRefusedBeforeAnythingIsWritten) {
  ClipboardText exact{.id = "i", .text = "", .hash = "h", .timestamp = 1, .source_device = "d"};
  // The body with empty text is the overhead, so filling the text to kMaxFrameBytes - overhead
  // gives a body of exactly the cap; 4 + kMaxFrameBytes written shows encode_frame's size does not
  // include the prefix.
  const std::size_t overhead = encode_frame(exact)->size();
  exact.text.assign(kMaxFrameBytes - overhead, 'a');
  ASSERT_TRUE(run_coro(io, write_message(stream, exact)).has_value());
  EXPECT_EQ(stream.written().size(), 4 + kMaxFrameBytes);

  TestStream other{io.get_executor()};
  exact.text.push_back('a');
  const auto result = run_coro(io, write_message(other, exact));
  ASSERT_FALSE(result.has_value());
  // One byte over the cap of 16,777,216 gives the length in the message, and nothing is written.
  EXPECT_EQ(result.error(), "Frame exceeds max size: 16777217 bytes");
  EXPECT_TRUE(other.written().empty());
}

TEST_F(FrameIo, WriteErrorIsTheConnectionsText) {
  const boost::system::error_code broken = boost::asio::error::broken_pipe;
  // A budget of 0 fails on the first byte, 2 fails inside the 4-byte prefix, and 30 fails inside
  // the body; in each case exactly the budget is written.
  for (const std::size_t budget : {0u, 2u, 30u}) {
    TestStream s{io.get_executor()};
    s.fail_writes_after(budget, broken);
    const std::string body(40000, ' ');  // large enough to be written as prefix and body separately
    const auto result = run_coro(io, write_raw_frame(s, body));
    ASSERT_FALSE(result.has_value()) << budget;
    EXPECT_EQ(result.error(), broken.message());
    EXPECT_EQ(s.written().size(), budget);
  }
}

TEST(FrameIoSocket, MessagesCrossALocalSocketPair) {
  boost::asio::io_context io;
  boost::asio::local::stream_protocol::socket a(io), b(io);
  boost::asio::local::connect_pair(a, b);
  // 3.5 and -2.25 are exact in binary floating point, so the equality check after the round trip
  // does not depend on rounding.
  const WireMessage sent = MouseMove{.dx = 3.5f, .dy = -2.25f};
  ASSERT_TRUE(run_coro(io, write_message(a, sent)).has_value());
  // Closing the writer makes the reader hit EOF, which sets ec and ends the read loop once every
  // byte has arrived.
  a.close();
  FrameDecoder decoder(kMaxFrameBytes);
  boost::system::error_code ec;
  while (!ec) {
    const auto room = decoder.room();
    decoder.commit(b.read_some(boost::asio::buffer(room.data(), room.size()), ec));
  }
  const auto decoded = decoder.next();
  ASSERT_EQ(decoded.status, FrameDecoder::Status::frame);
  EXPECT_EQ(read_wire_message(decoded.body), sent);
  EXPECT_EQ(decoder.next().status, FrameDecoder::Status::need_more);
}

}  // namespace
}  // namespace hv::protocol
