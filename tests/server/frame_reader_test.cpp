#include "server/frame_reader.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/run_coro.h"
#include "protocol/test_stream.h"

namespace hv::server {
namespace {

using protocol::testing::run;
using protocol::testing::TestStream;

std::string frame(std::string_view body) {
  const auto prefix = protocol::encode_length_prefix(static_cast<std::uint32_t>(body.size()));
  return std::string(prefix.begin(), prefix.end()) + std::string(body);
}

std::string clipboard_body(std::size_t text_size) {
  return R"({"type":"clipboard_text","id":"i","hash":"h","timestamp":1,"sourceDevice":"d","text":")" +
         std::string(text_size, 'a') + R"("})";
}

// Reads until the first failure: the messages before it and its text.
struct Outcome {
  std::vector<protocol::WireMessage> messages;
  std::string error;
};

Outcome read_all(boost::asio::io_context& io, TestStream& stream) {
  return run(io, [&]() -> boost::asio::awaitable<Outcome> {
    FrameReader reader;
    Outcome out;
    while (true) {
      auto message = co_await reader.next(stream);
      if (!message) {
        out.error = message.error().text;
        co_return out;
      }
      out.messages.push_back(std::move(*message));
    }
  }());
}

TEST(FrameReader, FramesArriveWholeWhateverTheReadSizes) {
  const std::string ping = frame(R"({"type":"ping","ts":5})");
  const std::string big = frame(clipboard_body(300'000));
  const std::string bytes = ping + big + ping + ping;
  for (const std::size_t max_read : {std::size_t{1}, std::size_t{3}, std::size_t{1000}, bytes.size()}) {
    SCOPED_TRACE(max_read);
    boost::asio::io_context io;
    TestStream stream(io.get_executor());
    stream.set_max_read(max_read);
    stream.feed(bytes);
    const auto out = read_all(io, stream);
    ASSERT_EQ(out.messages.size(), 4u);
    EXPECT_EQ(std::get<protocol::Ping>(out.messages[0]).ts, 5);
    EXPECT_EQ(std::get<protocol::ClipboardText>(out.messages[1]).text.size(), 300'000u);
    EXPECT_EQ(std::get<protocol::Ping>(out.messages[3]).ts, 5);
    EXPECT_EQ(out.error, "early eof");
  }
}

TEST(FrameReader, BadLengthsAndCutFramesEndTheReading) {
  struct Case {
    std::string bytes;
    std::string error;
  };
  const std::string ping = frame(R"({"type":"ping","ts":1})");
  const Case cases[] = {
      {ping + frame(""), "Invalid frame size: 0"},
      {ping + std::string("\x01\x00\x00\x01", 4), "Invalid frame size: 16777217"},
      {ping + ping.substr(0, ping.size() - 1), "early eof"},
      {ping + frame(R"({"type":"nope"})"), "unknown variant `nope`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    boost::asio::io_context io;
    TestStream stream(io.get_executor());
    stream.feed(c.bytes);
    const auto out = read_all(io, stream);
    EXPECT_EQ(out.messages.size(), 1u);
    EXPECT_EQ(out.error.substr(0, c.error.size()), c.error);
  }
}

TEST(FrameReader, AnAnnouncedHugeFrameDoesNotReserveItsSize) {
  boost::asio::io_context io;
  TestStream stream(io.get_executor());
  stream.feed(std::string("\x01\x00\x00\x00", 4) + std::string(10, 'x'));  // 16 MiB announced, 10 bytes sent
  const auto out = read_all(io, stream);
  EXPECT_EQ(out.error, "early eof");
  EXPECT_LE(stream.largest_read_buffer(), 128u * 1024u);
}

}  // namespace
}  // namespace hv::server
