// The frame reader over a data connection gives the same texts as the stream form.

#include "transfer/data_connection.h"

#include <gtest/gtest.h>

#include "transfer/transfer_fixture.h"

namespace hv::transfer {
namespace {

using namespace std::chrono_literals;

// Builds the length header for a body of `length` bytes as a string to concatenate with the body.
// It does not check the length, so cases can announce 0 or one past the cap.
std::string prefix(std::uint32_t length) {
  const auto h = protocol::encode_length_prefix(length);
  return std::string(h.begin(), h.end());
}

// The PC's side of these tests; a plain function, as a lambda's captures would not outlive its coroutine.
boost::asio::awaitable<std::expected<void, std::string>> read_frame_into(
    DataConnection& connection, DataFrameLimits limits, std::expected<std::string, std::string>& frame,
    std::string* rest = nullptr) {
  // The frame, or its error text, is stored in `frame` for the test to compare.
  frame = co_await read_data_frame(connection, limits);
  if (rest != nullptr) {
    // `rest` arrives already sized. One extra read after the frame checks that the reader left the
    // following bytes unread. The resize shrinks `rest` to the count read, or to empty if the read
    // failed.
    auto n = co_await connection.read_some(std::as_writable_bytes(std::span(*rest)), 10s);
    rest->resize(n ? *n : 0);
  }
  // This always succeeds. Outcomes are judged by `frame`, while link.result() only shows that the
  // PC side ran to its end.
  co_return std::expected<void, std::string>{};
}

TEST(DataConnectionFrames, ReadsOneFrameAndGivesTheStreamFormsTexts) {
  struct Case {
    const char* name;
    std::string bytes;
    bool close_after;
    std::expected<std::string, std::string> expected;
  };
  // The largest accepted body is exactly kMaxDataFrameLength bytes. One more gives the 262145
  // error below.
  const std::string largest(kMaxDataFrameLength, ' ');
  // close_after picks the failure: closing gives "early eof", while staying silent past the 300 ms
  // limits gives the deadline error.
  const Case cases[] = {
      {"a frame", prefix(2) + "{}", false, std::string("{}")},
      {"the largest frame", prefix(kMaxDataFrameLength) + largest, false, largest},
      {"a zero length", prefix(0), false, std::unexpected(std::string("Invalid data header length: 0"))},
      {"one byte too long", prefix(kMaxDataFrameLength + 1), false,
       std::unexpected(std::string("Invalid data header length: 262145"))},
      {"cut in the header", std::string("\0\0", 2), true, std::unexpected(std::string("early eof"))},
      {"cut in the body", prefix(10) + "{\"op\"", true, std::unexpected(std::string("early eof"))},
      {"silent in the header", std::string("\0", 1), false,
       std::unexpected(std::string("deadline has elapsed"))},
      {"silent in the body", prefix(10) + "{", false, std::unexpected(std::string("deadline has elapsed"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::expected<std::string, std::string> got;
    // Each case gets a fresh Link, so bytes a case leaves unread can't reach the next one.
    testing::Link link;
    testing::PhoneEnd phone = link.start([&](DataConnection& connection) {
      return read_frame_into(connection, DataFrameLimits{300ms, 300ms, 300ms}, got);
    });
    phone.send(c.bytes);
    if (c.close_after) phone.close();
    EXPECT_TRUE(link.result().has_value());
    EXPECT_EQ(got, c.expected);
  }
}

TEST(DataConnectionFrames, ReadsNothingPastTheFrame) {
  std::expected<std::string, std::string> first;
  std::string rest(3, '\0');
  testing::Link link;
  testing::PhoneEnd phone = link.start([&](DataConnection& connection) {
    return read_frame_into(connection, DataFrameLimits{}, first, &rest);
  });
  // The header announces 2 bytes, then "{}", then three extra bytes that must stay for the later
  // read.
  phone.send(prefix(2) + "{}raw");
  EXPECT_TRUE(link.result().has_value());
  EXPECT_EQ(first, std::string("{}"));
  // `rest` was sized to 3 bytes, so any byte the frame reader took would leave it short or wrong
  // here.
  EXPECT_EQ(rest, "raw");
}

TEST(DataConnectionFrames, WritesARefusalAsTwoKeys) {
  testing::Link link;
  testing::PhoneEnd phone = link.start([](DataConnection& connection) {
    return write_data_response(connection, refusal_response("Unauthorized token"), DataFrameLimits{});
  });
  // The refusal is written with exactly two keys, ok and reason, in that order.
  EXPECT_EQ(phone.read_frame(), R"({"ok":false,"reason":"Unauthorized token"})");
  EXPECT_TRUE(link.result().has_value());
}

}  // namespace
}  // namespace hv::transfer
