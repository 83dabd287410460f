/*
 * Tests for reading the video handshake and the data request from parsed JSON, and for writing the
 * replies. Both requests are read either from an object by key or from an array by position, and a
 * failed read returns a ReadError whose text names the first problem found. The replies are
 * written as compact JSON with keys in a fixed order.
 */
#include "protocol/handshake.h"

#include <string>

#include <gtest/gtest.h>

#include "json/value.h"

namespace hv::protocol {
namespace {

// Both helpers call .value() on the parse, so they are only given well-formed JSON; only the
// conversion under test may fail.
std::expected<VideoHandshake, ReadError> video(std::string_view text) {
  return video_handshake_from_value(json::parse(text).value());
}
std::expected<DataRequest, ReadError> data(std::string_view text) {
  return data_request_from_value(json::parse(text).value());
}

TEST(VideoHandshake, ReadsObjectAndArrayForms) {
  const VideoHandshake plain{std::nullopt, "h264", 1080, 2400};
  EXPECT_EQ(video(R"({"codec":"h264","width":1080,"height":2400})").value(), plain);
  // A null token reads the same as an absent one, and unknown keys are skipped even when their
  // values nest.
  EXPECT_EQ(video(R"({"authToken":null,"codec":"h264","width":1080,"height":2400,"x":{"y":[]}})").value(),
            plain);
  // The array form is token, codec, width, height by position; 0 and 4294967295 are the two ends
  // of the u32 range.
  EXPECT_EQ(video(R"(["t","jpeg",0,4294967295])").value(), (VideoHandshake{"t", "jpeg", 0, 4'294'967'295u}));
}

TEST(VideoHandshake, RefusedForms) {
  struct Case {
    const char* body;
    const char* text;
  };
  for (const Case& c : {
           Case{R"({"codec":"h264"})", "missing field `width`"},
           Case{R"({"width":1})", "missing field `codec`"},
           Case{R"({"codec":"h264","width":1080.0,"height":1})",
                "invalid type: floating point `1080.0`, expected u32"},
           Case{R"({"codec":"h264","width":-1,"height":1})", "invalid value: integer `-1`, expected u32"},
           Case{R"({"codec":"h264","codec":"jpeg","width":1,"height":1})", "duplicate field `codec`"},
           Case{R"([null,"h264",1])", "invalid length 3, expected struct VideoHandshake with 4 elements"},
           Case{R"([null,"h264",1,2,3])", "invalid length 5, expected fewer elements in array"},
           Case{R"("h264")", "invalid type: string \"h264\", expected struct VideoHandshake"},
       }) {
    const auto got = video(c.body);
    ASSERT_FALSE(got.has_value()) << c.body;
    EXPECT_EQ(got.error().text, c.text) << c.body;
  }
}

TEST(Handshakes, AMistypedTokenInTheArrayFormIsMarkedSecret) {
  // The token is the video handshake's first element and the data request's second.
  const auto v = video(R"([123456,"h264",1,1])");
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().secret_kind, "integer");
  // Here the first element "upload" is the op, so the boolean in second place is the token and is
  // named only by its kind.
  const auto d = data(R"(["upload",true,"t","f"])");
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().secret_kind, "boolean");
}

TEST(DataRequest, MissingOptionalFieldsTakeTheirDefaults) {
  DataRequest minimal;
  minimal.op = "upload";
  minimal.transfer_id = "t";
  minimal.file_id = "f";
  EXPECT_EQ(data(R"({"op":"upload","transferId":"t","fileId":"f","unknown":[1,{}]})").value(), minimal);
  // In the array form only the first four elements are needed, and a null token matches one left
  // out.
  EXPECT_EQ(data(R"(["upload",null,"t","f"])").value(), minimal);
  // The array below gives all twelve fields in this order; the size is the largest u64.
  const DataRequest full{"download", "tok", "t",  "f", "a.txt", "d/a.txt", 18'446'744'073'709'551'615u,
                         "ab",       7,     true, 2,   3};
  EXPECT_EQ(
      data(R"(["download","tok","t","f","a.txt","d/a.txt",18446744073709551615,"ab",7,true,2,3])").value(),
      full);
}

TEST(DataRequest, RefusedForms) {
  struct Case {
    const char* body;
    const char* text;
  };
  for (const Case& c : {
           Case{R"(["upload",null,"t"])", "invalid length 3, expected struct DataRequest with 12 elements"},
           Case{R"(["upload",null,"t","f","","",0,"",0,false,0,0,1])",
                "invalid length 13, expected fewer elements in array"},
           Case{R"({"op":"upload","transferId":"t","fileId":"f","sha256":null})",
                "invalid type: null, expected a string"},
           Case{R"({"transferId":"t"})", "missing field `op`"},
           Case{R"({"op":"upload","fileId":"f"})", "missing field `transferId`"},
           Case{R"({"op":"upload","transferId":"t","fileId":"f","offset":1,"offset":1})",
                "duplicate field `offset`"},
           Case{R"({"op":"upload","transferId":"t","fileId":"f","size":18446744073709551616})",
                "invalid value: integer `18446744073709551616`, expected u64"},
       }) {
    const auto got = data(c.body);
    ASSERT_FALSE(got.has_value()) << c.body;
    EXPECT_EQ(got.error().text, c.text) << c.body;
  }
}

TEST(HandshakeReplies, LeaveOutKeysWithoutValue) {
  // Optional fields without a value are left out instead of written as null.
  EXPECT_EQ(write_video_handshake_reply_json({true, std::nullopt}), R"({"ok":true})");
  EXPECT_EQ(write_video_handshake_reply_json({false, "Invalid auth token"}),
            R"({"ok":false,"reason":"Invalid auth token"})");
  DataResponse partial;
  partial.ok = true;
  partial.size = 10;
  partial.resume_offset = 4;
  EXPECT_EQ(write_data_response_json(partial), R"({"ok":true,"size":10,"resumeOffset":4})");
  const DataResponse full{false, "r", 1, "n", "p", "s", 2, true, "/x"};
  EXPECT_EQ(
      write_data_response_json(full),
      R"({"ok":false,"reason":"r","size":1,"fileName":"n","relativePath":"p","sha256":"s","resumeOffset":2,)"
      R"("verified":true,"savedPath":"/x"})");
}

}  // namespace
}  // namespace hv::protocol
