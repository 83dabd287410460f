/*
 * Checks that an upload trailer body must be exactly one JSON value and yields a hash only from a
 * string "sha256" member, and that read_upload_trailer reads a length-prefixed trailer from a
 * connection.
 */
#include "transfer/upload_trailer.h"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "support/run_coro.h"
#include "transfer/transfer_fixture.h"

namespace hv::transfer {
namespace {

namespace asio = boost::asio;

// A body that is one JSON value always parses. Any other shape, or a non-string hash, gives an
// empty hash rather than an error. A repeated key keeps its last value, and white space around the
// value is allowed.
TEST(UploadTrailer, TakesTheHashOnlyFromAStringMember) {
  const struct {
    const char* body;
    const char* sha256;
  } cases[] = {
      {R"({"sha256":"ABCdef"})", "ABCdef"},
      {R"({"other":1,"sha256":""})", ""},
      {R"({})", ""},
      {R"({"sha256":5})", ""},
      {R"({"sha256":null})", ""},
      {R"(["abc"])", ""},
      {R"("abc")", ""},
      {R"(null)", ""},
      {R"({"sha256":"old","sha256":"new"})", "new"},
      {" {\"sha256\":\"ab\"} \n", "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto trailer = upload_trailer_from_body(c.body);
    ASSERT_TRUE(trailer.has_value()) << trailer.error();
    EXPECT_EQ(trailer->sha256, c.sha256);
  }
}

TEST(UploadTrailer, BodyThatIsNotOneJsonValueFails) {
  // These are a truncated object, a value followed by extra text, a bare word and two values in a
  // row.
  for (const char* body : {"{", "{\"sha256\":\"a\"} x", "sha256", "{} {}"}) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(upload_trailer_from_body(body).has_value());
  }
}

TEST(UploadTrailer, ReadFromTheChannel) {
  asio::io_context io;
  asio::local::stream_protocol::socket reader(io), peer(io);
  asio::local::connect_pair(reader, peer);
  const std::string body = R"({"sha256":"ff"})";
  // The peer sends the length prefix and then the body. Closing it afterwards lets the reader meet
  // end of stream right after this one trailer.
  const auto header = protocol::encode_length_prefix(static_cast<std::uint32_t>(body.size()));
  asio::write(peer, std::array{asio::buffer(header), asio::buffer(body)});
  peer.close();
  hv::testing::LocalConnection connection(std::move(reader));
  // run_coro drives the coroutine on io until it finishes. The second argument is left at its
  // default.
  auto trailer = hv::testing::run_coro(io, read_upload_trailer(connection, {}));
  ASSERT_TRUE(trailer.has_value()) << trailer.error();
  EXPECT_EQ(trailer->sha256, "ff");
}

}  // namespace
}  // namespace hv::transfer
