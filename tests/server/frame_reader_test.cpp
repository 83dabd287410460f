/*
 * Checks that FrameReader turns a byte stream of length-prefixed JSON frames into whole protocol
 * messages. Each test feeds bytes into a stream and calls next() until the first failure through
 * read_all, then checks the decoded messages and the error text. The cases cover reads cut at any
 * size, bad lengths, cut frames, unknown message types, and a huge announced length that must not
 * be reserved up front. The last test swaps in PausingStream and a DeadlineWatchdog to check that
 * a read limit which passes between two waits still ends the read.
 */
#include "server/frame_reader.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/deadline_watchdog.h"
#include "support/run_coro.h"
#include "support/test_stream.h"

namespace hv::server {
namespace {

using hv::testing::run_coro;
using protocol::testing::TestStream;

// Builds one wire frame: the encoded length of `body`, then the body. For example, frame("") is
// only a prefix announcing 0 bytes, which the reader refuses.
std::string frame(std::string_view body) {
  const auto prefix = protocol::encode_length_prefix(static_cast<std::uint32_t>(body.size()));
  return std::string(prefix.begin(), prefix.end()) + std::string(body);
}

// A clipboard_text message whose text is `text_size` letters 'a'. At 300'000 the frame is larger
// than the 128 KiB read-buffer bound checked below.
std::string clipboard_body(std::size_t text_size) {
  return R"({"type":"clipboard_text","id":"i","hash":"h","timestamp":1,"sourceDevice":"d","text":")" +
         std::string(text_size, 'a') + R"("})";
}

// Reads until the first failure: the messages before it and its text.
struct Outcome {
  std::vector<protocol::WireMessage> messages;
  std::string error;
};

// One FrameReader serves every call, so bytes read past the end of one frame carry into the next.
// run_coro drives `io` until the coroutine returns.
Outcome read_all(boost::asio::io_context& io, TestStream& stream) {
  return run_coro(io, [&]() -> boost::asio::awaitable<Outcome> {
    FrameReader reader;
    Outcome out;
    while (true) {
      auto message = co_await reader.next(stream);
      // The fed input is finite, so every run ends here with an error.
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
  // Reads of 1 and 3 bytes split prefixes and bodies across reads, 1000 splits only the large
  // body, and bytes.size() lets a single read deliver all four frames.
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
    // Once the input is used up, the next read fails with "early eof" rather than ending cleanly.
    EXPECT_EQ(out.error, "early eof");
  }
}

TEST(FrameReader, BadLengthsAndCutFramesEndTheReading) {
  struct Case {
    std::string bytes;
    std::string error;
  };
  const std::string ping = frame(R"({"type":"ping","ts":1})");
  // Each case starts with one valid ping, so a message count of 1 shows that the frame before the
  // fault is still delivered.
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
    // Only a prefix is compared, because the decoder's error text may go on past it.
    EXPECT_EQ(out.error.substr(0, c.error.size()), c.error);
  }
}

TEST(FrameReader, AnAnnouncedHugeFrameDoesNotReserveItsSize) {
  boost::asio::io_context io;
  TestStream stream(io.get_executor());
  stream.feed(std::string("\x01\x00\x00\x00", 4) + std::string(10, 'x'));  // 16 MiB announced, 10 bytes sent
  const auto out = read_all(io, stream);
  EXPECT_EQ(out.error, "early eof");
  // The reader must grow its buffer with the bytes that arrive, not with the length a prefix
  // announces.
  EXPECT_LE(stream.largest_read_buffer(), 128u * 1024u);
}

// Reads come from a script; once it is used up, a read waits until cancel(), as a socket's wait does.
// `before_read` runs as a read that has bytes to give starts: the seam where a test lets a time limit
// pass while the reader is between waits. Such a read completes two turns of the executor later, so
// whatever the seam set off runs first.
class PausingStream {
 public:
  using executor_type = boost::asio::any_io_executor;
  using Handler = std::function<void(boost::system::error_code, std::size_t)>;

  explicit PausingStream(executor_type ex) : ex_(std::move(ex)) {}
  executor_type get_executor() { return ex_; }

  template <class MutableBufferSequence, class Token>
  auto async_read_some(const MutableBufferSequence& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this, buffers](auto handler) {
          // The script is used up, so the handler is parked until cancel(). It is moved into a
          // shared_ptr because std::function needs a copyable callable.
          if (pos_ == input.size()) {
            ++waits;
            auto held = std::make_shared<decltype(handler)>(std::move(handler));
            pending_ = [held](boost::system::error_code ec, std::size_t n) { std::move (*held)(ec, n); };
            return;
          }
          if (before_read) before_read();
          const std::size_t n = boost::asio::buffer_copy(
              buffers, boost::asio::buffer(input.data() + pos_, input.size() - pos_));
          pos_ += n;
          boost::asio::post(ex_, [ex = ex_, handler = std::move(handler), n]() mutable {
            boost::asio::post(ex, [handler = std::move(handler), n]() mutable {
              std::move(handler)(boost::system::error_code(), n);
            });
          });
        },
        token);
  }

  // Does nothing when no read is waiting. Exchanging `pending_` for null first means a second
  // cancel cannot complete the same read twice.
  void cancel() {
    if (!pending_) return;
    boost::asio::post(ex_, [handler = std::exchange(pending_, nullptr)] {
      handler(boost::asio::error::operation_aborted, 0);
    });
  }

  std::string input;
  std::function<void()> before_read;
  // Counts reads that found the script used up and had to wait.
  int waits = 0;

 private:
  executor_type ex_;
  std::size_t pos_ = 0;
  Handler pending_;
};

TEST(FrameReader, ADeadlinePassedBetweenWaitsEndsTheNextWait) {
  using namespace std::chrono_literals;
  boost::asio::io_context io;
  PausingStream stream(io.get_executor());
  // When a limit expires, the watchdog cancels the stream's waiting read.
  base::DeadlineWatchdog deadlines(
      io.get_executor(), [&] { stream.cancel(); }, 10s);
  stream.input = frame(R"({"type":"ping","ts":1})").substr(0, 10);  // half a frame, then silence
  stream.before_read = [&] { deadlines.arm_read(0s); };             // the limit passes with no wait to cancel

  std::optional<std::expected<protocol::WireMessage, protocol::ReadError>> result;
  // run() drives the watchdog's timers and keeps going until stop() is called.
  boost::asio::co_spawn(
      io, [](base::DeadlineWatchdog& deadlines) { return deadlines.run(); }(deadlines),
      boost::asio::detached);
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        FrameReader reader;
        result = co_await reader.next_within(stream, deadlines, 10s);
        // Stopping the watchdog lets its run() return, so `io` has no work left.
        deadlines.stop();
      },
      boost::asio::detached);
  io.run_for(5s);  // the fault: the reader waits on, unbounded, long past this

  ASSERT_TRUE(result.has_value()) << "the read did not end";
  // The read ended in an error, not a message.
  EXPECT_FALSE(result->has_value());
  EXPECT_TRUE(deadlines.read_expired());
  // A count of zero shows the reader checked the expired limit before it began the wait on the
  // empty script.
  EXPECT_EQ(stream.waits, 0) << "no wait may start after the deadline passed";
}

}  // namespace
}  // namespace hv::server
