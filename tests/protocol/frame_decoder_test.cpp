/*
 * Tests for FrameDecoder, which splits a byte stream of length-prefixed frames into bodies, and
 * for read_frame_by_parts, which reads one frame under deadlines. Bytes reach the decoder in two
 * ways: feed() copies a ready string, or room() hands out writable space that commit() then marks
 * as filled, as a socket read would. next() reports a whole frame, need_more or refused, and
 * missing() and buffered() show how far the current frame has got. The helpers drain every
 * finished frame after each write, so the tests can check that frames come out whole however the
 * input was cut.
 */
#include "protocol/frame_decoder.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/frame.h"
#include "protocol/frame_by_parts.h"
#include "support/run_coro.h"

namespace hv::protocol {
namespace {

using Status = FrameDecoder::Status;

std::string prefix(std::uint32_t length) {
  const auto bytes = encode_length_prefix(length);
  return std::string(bytes.begin(), bytes.end());
}

std::string frame(std::string_view body) {
  return prefix(static_cast<std::uint32_t>(body.size())) + std::string(body);
}

// Takes every whole frame out of the decoder; the status that stopped it is left in `last`.
struct Drained {
  std::vector<std::string> bodies;
  FrameDecoder::Result last;
};

// Calls next() until the status is not frame, so a single write that completes several frames
// gives up all of them.
void drain(FrameDecoder& decoder, Drained& out) {
  while (true) {
    out.last = decoder.next();
    if (out.last.status != Status::frame) return;
    out.bodies.emplace_back(out.last.body);
  }
}

// Writes `bytes` through room() and commit() the way a socket read does, at most `step` per read.
void read_in(FrameDecoder& decoder, std::string_view bytes, std::size_t step, Drained& out) {
  while (!bytes.empty()) {
    const auto room = decoder.room();
    ASSERT_FALSE(room.empty());
    // The read is cut by whichever is smallest: the decoder's offered room, the test's step, or
    // what is left of the input.
    const std::size_t n = std::min({room.size(), step, bytes.size()});
    std::memcpy(room.data(), bytes.data(), n);
    decoder.commit(n);
    bytes.remove_prefix(n);
    // Drains after every commit, as a reader would, so finished frames are taken out before the
    // next room() is asked for.
    drain(decoder, out);
  }
}

TEST(FrameDecoder, MessagesSplitAtEveryOffsetComeOutWhole) {
  const std::vector<std::string> bodies = {R"({"type":"ping","ts":5})", std::string(300, 'c'), "x"};
  std::string bytes;
  for (const auto& body : bodies) bytes += frame(body);
  // The bytes are (4+22)+(4+300)+(4+1) = 335 long, so 336 cut points run here; at = 0 and at =
  // size make one of the two feeds empty.
  for (std::size_t at = 0; at <= bytes.size(); ++at) {
    SCOPED_TRACE(at);
    FrameDecoder decoder(kMaxFrameBytes);
    Drained out;
    decoder.feed(std::string_view(bytes).substr(0, at));
    drain(decoder, out);
    decoder.feed(std::string_view(bytes).substr(at));
    drain(decoder, out);
    EXPECT_EQ(out.bodies, bodies);
    EXPECT_EQ(out.last.status, Status::need_more);
    // Nothing is left buffered once the last frame is taken, so bytes from one frame never linger
    // into the next.
    EXPECT_EQ(decoder.buffered(), 0u);
  }
}

TEST(FrameDecoder, LargeFramesComeOutWholeWhateverTheReadSizes) {
  // The 200,000-byte body is larger than the 128 KiB room checked further down, so room() must
  // keep growing to hold it.
  const std::vector<std::string> bodies = {std::string(200'000, 'a'), "p", std::string(40'000, 'b'), "q"};
  std::string bytes;
  for (const auto& body : bodies) bytes += frame(body);
  // Steps of 1 and 3 split even the 4-byte prefix; 4093 gives reads that are not a power of two;
  // the full size gives one write.
  for (const std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{4093}, bytes.size()}) {
    SCOPED_TRACE(step);
    FrameDecoder decoder(kMaxFrameBytes);
    Drained out;
    read_in(decoder, bytes, step, out);
    EXPECT_EQ(out.bodies, bodies);
    EXPECT_EQ(out.last.status, Status::need_more);
  }
}

TEST(FrameDecoder, LengthsAroundTheCapAreJudgedOnThePrefixAlone) {
  struct Case {
    std::uint32_t cap;
    std::uint32_t length;
    bool accepted;
  };
  const Case cases[] = {
      {65'536, 0, false},
      {65'536, 1, true},
      {65'536, 65'535, true},
      {65'536, 65'536, true},
      {65'536, 65'537, false},
      {65'536, kMaxFrameBytes, false},
      {kMaxFrameBytes, 65'537, true},
      {kMaxFrameBytes, kMaxFrameBytes, true},
      {kMaxFrameBytes, kMaxFrameBytes + 1, false},
      {kMaxFrameBytes, 0xFFFFFFFF, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.cap << " " << c.length);
    FrameDecoder decoder(c.cap);
    // Only 3 of the 4 prefix bytes go in first, so missing() must still be 1 and the length cannot
    // be judged yet.
    decoder.feed(prefix(c.length).substr(0, 3));
    EXPECT_EQ(decoder.next().status, Status::need_more);
    EXPECT_EQ(decoder.missing(), 1u);
    decoder.feed(prefix(c.length).substr(3));
    const auto result = decoder.next();
    EXPECT_EQ(result.status, c.accepted ? Status::need_more : Status::refused);
    EXPECT_EQ(result.length, c.length);
    // Once accepted, missing() is the whole announced body; once refused it is 0 and, as the next
    // check shows, room() is empty.
    EXPECT_EQ(decoder.missing(), c.accepted ? c.length : 0u);
    // A refused frame takes no more bytes.
    EXPECT_EQ(decoder.room().empty(), !c.accepted);
  }
}

TEST(FrameDecoder, ARaisedCapServesTheFramesThatFollow) {
  FrameDecoder decoder(8);
  decoder.feed(frame("first") + frame("a longer second"));
  ASSERT_EQ(decoder.next().status, Status::frame);
  // "a longer second" is 15 bytes against a cap of 8; the refusal leaves its bytes in place, so
  // the raised cap below lets the same frame through.
  EXPECT_EQ(decoder.next().status, Status::refused);
  decoder.set_max_bytes(kMaxFrameBytes);
  const auto second = decoder.next();
  ASSERT_EQ(second.status, Status::frame);
  EXPECT_EQ(second.body, "a longer second");
}

TEST(FrameDecoder, ReadingNoMoreThanMissingStopsAtTheFrameEnd) {
  const std::string bytes = frame("abcdef") + "next";
  FrameDecoder decoder(kMaxFrameBytes);
  std::size_t used = 0;
  FrameDecoder::Result result;
  while ((result = decoder.next()).status == Status::need_more) {
    const auto room = decoder.room();
    // Never reading past missing() means the 4 prefix bytes and then the 6 body bytes are taken,
    // 10 in all, and "next" is never read.
    const std::size_t n = std::min(room.size(), decoder.missing());
    // A zero here would mean the loop could never make progress.
    ASSERT_GT(n, 0u);
    std::memcpy(room.data(), bytes.data() + used, n);
    decoder.commit(n);
    used += n;
  }
  ASSERT_EQ(result.status, Status::frame);
  EXPECT_EQ(result.body, "abcdef");
  EXPECT_EQ(used, 10u);
}

TEST(FrameDecoder, RoomGrowsWithArrivalsNotWithTheAnnouncedLength) {
  FrameDecoder decoder(kMaxFrameBytes);
  // The prefix announces kMaxFrameBytes while only 10 body bytes arrive, so the first room must
  // not be sized by the announced length.
  decoder.feed(prefix(kMaxFrameBytes) + std::string(10, 'x'));
  EXPECT_LE(decoder.room().size(), 128u * 1024u);
  // Each room is at most what has arrived (or the first chunk), so holding a frame costs about twice it.
  for (int i = 0; i < 40; ++i) {
    const std::size_t have = decoder.buffered();
    const auto room = decoder.room();
    // The bound is max(have, kFirstBodyChunk) + kUsualRead, so the buffer can at most roughly
    // double per read instead of jumping to the announced size.
    EXPECT_LE(room.size(), std::max(have, FrameDecoder::kFirstBodyChunk) + FrameDecoder::kUsualRead) << have;
    std::memset(room.data(), 'x', room.size());
    decoder.commit(room.size());
    // The loop is capped at 40 reads and also stops as soon as the frame is complete.
    if (decoder.missing() == 0) break;
  }
}

// Passed to read_frame_by_parts to build the text for a refused length.
std::string refusal_text(std::uint32_t length) {
  return "refused " + std::to_string(length);
}

// The deadline each read of one frame is given: the prefix's from the start; the body's own limit starts
// when the prefix is whole, and a frame without one (a first message) has its body due by the prefix's
// deadline, so it has one limit in all.
TEST(ReadFrameByParts, TheBodyHasAFreshLimitOnlyWhenItHasOneOfItsOwn) {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  const std::optional<Clock::duration> body_limits[] = {30s, std::nullopt};
  for (const auto& body_limit : body_limits) {
    SCOPED_TRACE(body_limit ? "a body limit of its own" : "one limit in all");
    // The prefix arrives in two 2-byte parts and the body in two parts, so read_part is called 4
    // times and records one deadline per call.
    const std::vector<std::string> parts = {prefix(5).substr(0, 2), prefix(5).substr(2), "he", "llo"};
    std::vector<Clock::time_point> deadlines;
    Clock::time_point prefix_whole;
    auto read_part =
        [&](std::span<char> room,
            Clock::time_point deadline) -> boost::asio::awaitable<std::expected<std::size_t, std::string>> {
      const std::string& part = parts.at(deadlines.size());
      deadlines.push_back(deadline);
      // The room is assumed big enough for each part, which holds for parts of at most 3 bytes.
      std::copy(part.begin(), part.end(), room.begin());
      // The time is taken when the second part, which completes the prefix, is handed over; the
      // body deadline is computed after this, so it can be no earlier than this time plus the body
      // limit.
      if (deadlines.size() == 2) prefix_whole = Clock::now();
      co_return part.size();
    };
    const auto start = Clock::now();
    // The 5 s is the prefix's time, as the check on deadlines[0] shows.
    const FramePartLimits limits{100, 5s, body_limit};
    auto body = hv::testing::run_coro(read_frame_by_parts(read_part, limits, &refusal_text));
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(*body, "hello");
    ASSERT_EQ(deadlines.size(), 4u);
    EXPECT_GE(deadlines[0], start + 5s);
    // Both prefix reads share one deadline, and below both body reads share one, so a limit covers
    // its whole part rather than each read.
    EXPECT_EQ(deadlines[1], deadlines[0]);
    if (body_limit) {
      EXPECT_GE(deadlines[2], prefix_whole + *body_limit);
    } else {
      EXPECT_EQ(deadlines[2], deadlines[0]);
    }
    EXPECT_EQ(deadlines[3], deadlines[2]);
  }
}

}  // namespace
}  // namespace hv::protocol
