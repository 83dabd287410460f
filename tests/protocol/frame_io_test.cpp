#include "protocol/frame_io.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "protocol/run_coro.h"
#include "protocol/test_stream.h"

namespace hv::protocol {
namespace {

using testing::run;
using testing::TestStream;

std::string prefix(std::uint32_t length) {
  const auto bytes = encode_length_prefix(length);
  return std::string(bytes.begin(), bytes.end());
}

std::string frame(std::string_view body) {
  return prefix(static_cast<std::uint32_t>(body.size())) + std::string(body);
}

// A clipboard_text body padded to exactly `size` bytes.
std::string clipboard_body(std::size_t size) {
  const std::string head =
      R"({"type":"clipboard_text","id":"i","hash":"h","timestamp":1,"sourceDevice":"d","text":")";
  const std::string tail = R"("})";
  return head + std::string(size - head.size() - tail.size(), 'a') + tail;
}

class FrameIo : public ::testing::Test {
 protected:
  boost::asio::io_context io;
  TestStream stream{io.get_executor()};

  std::expected<WireMessage, ReadError> read() { return run(io, read_frame(stream)); }
};

TEST_F(FrameIo, LengthOutsideLimitsIsRefusedBeforeTheBody) {
  struct Case {
    std::uint32_t length;
    const char* text;
  };
  for (const Case& c : {Case{0, "Invalid frame size: 0"}, Case{16'777'217, "Invalid frame size: 16777217"},
                        Case{0xFFFFFFFF, "Invalid frame size: 4294967295"}}) {
    TestStream s{io.get_executor()};
    s.feed(prefix(c.length) + "body");
    const auto result = run(io, read_frame(s));
    ASSERT_FALSE(result.has_value()) << c.length;
    EXPECT_EQ(result.error().text, c.text);
    EXPECT_EQ(s.unread(), 4u) << "no body byte may be read";
  }
}

TEST_F(FrameIo, SmallestAndLargestBodiesAreRead) {
  stream.feed(frame("7"));
  const auto one = read();
  ASSERT_FALSE(one.has_value());
  EXPECT_EQ(one.error().text,
            "invalid type: integer `7`, expected internally tagged enum WireMessage at line 1 column 1");

  const std::string body = clipboard_body(kMaxFrameBytes);
  stream.feed(frame(body));
  const auto largest = read();
  ASSERT_TRUE(largest.has_value()) << largest.error().text;
  EXPECT_EQ(std::get<ClipboardText>(*largest).text.find_first_not_of('a'), std::string::npos);
  EXPECT_GT(std::get<ClipboardText>(*largest).text.size(), kMaxFrameBytes - 100);
}

TEST_F(FrameIo, EndOfInputBeforeAWholeFrameIsEarlyEof) {
  const std::string body = R"({"type":"ping","ts":5})";
  for (const std::string& input :
       {std::string(), prefix(22).substr(0, 2), prefix(22), frame(body).substr(0, 10)}) {
    TestStream s{io.get_executor()};
    s.feed(input);
    const auto result = run(io, read_frame(s));
    ASSERT_FALSE(result.has_value()) << input.size();
    EXPECT_EQ(result.error().text, "early eof") << input.size();
  }
}

TEST_F(FrameIo, OtherReadErrorsKeepTheConnectionsText) {
  const boost::system::error_code reset = boost::asio::error::connection_reset;
  stream.feed(prefix(22));
  stream.end_with(reset);
  const auto result = read();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text, reset.message());
}

TEST_F(FrameIo, FramesSplitAtEveryByteAreReadOneAtATime) {
  stream.feed(frame(R"({"type":"ping","ts":5})") + frame(R"(["pong",6])") + "rest");
  stream.set_max_read(1);
  const auto first = read();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, WireMessage(Ping{5}));
  const auto second = read();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, WireMessage(Pong{6}));
  EXPECT_EQ(stream.unread(), 4u) << "nothing beyond a frame's end is read";
}

TEST_F(FrameIo, BodyBufferGrowsWithArrivingBytesNotWithThePrefix) {
  stream.feed(prefix(kMaxFrameBytes) + std::string(10, ' '));
  const auto result = read();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text, "early eof");
  EXPECT_LE(stream.largest_read_buffer(), 64u * 1024u);
}

TEST_F(FrameIo, WrittenFrameIsLengthThenCompactBody) {
  ASSERT_TRUE(run(io, write_message(stream, Pong{5})).has_value());
  EXPECT_EQ(stream.written(), std::string("\x00\x00\x00\x16", 4) + R"({"type":"pong","ts":5})");
}

TEST_F(FrameIo, OversizedMessageIsRefusedBeforeAnythingIsWritten) {
  ClipboardText exact{.id = "i", .text = "", .hash = "h", .timestamp = 1, .source_device = "d"};
  const std::size_t overhead = encode_frame(exact)->size();
  exact.text.assign(kMaxFrameBytes - overhead, 'a');
  ASSERT_TRUE(run(io, write_message(stream, exact)).has_value());
  EXPECT_EQ(stream.written().size(), 4 + kMaxFrameBytes);

  TestStream other{io.get_executor()};
  exact.text.push_back('a');
  const auto result = run(io, write_message(other, exact));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Frame exceeds max size: 16777217 bytes");
  EXPECT_TRUE(other.written().empty());
}

TEST_F(FrameIo, WriteErrorIsTheConnectionsText) {
  const boost::system::error_code broken = boost::asio::error::broken_pipe;
  for (const std::size_t budget : {0u, 2u, 30u}) {
    TestStream s{io.get_executor()};
    s.fail_writes_after(budget, broken);
    const std::string body(40000, ' ');  // large enough to be written as prefix and body separately
    const auto result = run(io, write_raw_frame(s, body));
    ASSERT_FALSE(result.has_value()) << budget;
    EXPECT_EQ(result.error(), broken.message());
    EXPECT_EQ(s.written().size(), budget);
  }
}

TEST(FrameIoSocket, MessagesCrossALocalSocketPair) {
  boost::asio::io_context io;
  boost::asio::local::stream_protocol::socket a(io), b(io);
  boost::asio::local::connect_pair(a, b);
  const WireMessage sent = MouseMove{.dx = 3.5f, .dy = -2.25f};
  ASSERT_TRUE(run(io, write_message(a, sent)).has_value());
  const auto received = run(io, read_frame(b));
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(*received, sent);
  a.close();
  const auto closed = run(io, read_frame(b));
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().text, "early eof");
}

}  // namespace
}  // namespace hv::protocol
