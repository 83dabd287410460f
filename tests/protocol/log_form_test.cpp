/*
 * Tests for log_form, which turns a ReadError into the text that goes to the log. Where the failed
 * value belongs to a secret field, such as a PIN or token, log_form drops the value and keeps only
 * its JSON kind, while the ReadError text returned to the peer still holds it. Unknown message
 * tags are shortened and escaped in the log form; all other errors are logged as they are.
 */
#include <string>

#include <gtest/gtest.h>

#include "json/value.h"
#include "protocol/frame.h"
#include "protocol/handshake.h"

namespace hv::protocol {
namespace {

// Calls .error() on the read, so it is only given bodies that fail to read.
std::string logged(std::string_view body) {
  return log_form(read_wire_message(body).error());
}

TEST(LogForm, SecretValuesAreNamedByKind) {
  struct Case {
    std::string body;
    std::string peer_text;  // what the reader returns, unchanged
    std::string log_text;
  };
  const std::string head = R"({"type":"pair_request","deviceId":"d","deviceName":"n","platform":"p",)";
  const Case cases[] = {
      {head + R"("pin":123456})", "invalid type: integer `123456`, expected a string",
       "invalid type: integer, expected a string"},
      {head + R"("authToken":1.5})", "invalid type: floating point `1.5`, expected a string",
       "invalid type: floating point, expected a string"},
      {head + R"("googleIdToken":true})", "invalid type: boolean `true`, expected a string",
       "invalid type: boolean, expected a string"},
      {R"(["pair_request","d","n","p",654321])", "invalid type: integer `654321`, expected a string",
       "invalid type: integer, expected a string"},
      {R"(["pair_response",true,42,"PC",null,null])", "invalid type: integer `42`, expected a string",
       "invalid type: integer, expected a string"},
      // not a secret: logged as it is
      {R"({"type":"ping","ts":"x"})", "invalid type: string \"x\", expected i64",
       "invalid type: string \"x\", expected i64"},
  };
  for (const Case& c : cases) {
    const auto error = read_wire_message(c.body).error();
    EXPECT_EQ(error.text, c.peer_text) << c.body;
    EXPECT_EQ(log_form(error), c.log_text) << c.body;
  }
}

TEST(LogForm, HandshakeTokenIsNamedByKind) {
  const auto error =
      video_handshake_from_value(json::parse(R"({"authToken":987654,"codec":"h264"})").value()).error();
  EXPECT_EQ(error.text, "invalid type: integer `987654`, expected a string");
  EXPECT_EQ(log_form(error), "invalid type: integer, expected a string");
  // The first array element is the op, which is not a secret, so its value 5 stays in the log
  // text.
  const auto other = data_request_from_value(json::parse(R"([5,false])").value()).error();
  EXPECT_EQ(log_form(other), "invalid type: integer `5`, expected a string");
}

TEST(LogForm, UnknownTagIsCutAndEscaped) {
  const std::string long_tag(100, 'x');
  // A 100-character tag is cut to its first 64 characters plus "..." in the log form.
  const std::string cut = log_form(read_wire_message(R"({"type":")" + long_tag + R"("})").error());
  EXPECT_TRUE(
      cut.starts_with("unknown variant `" + std::string(64, 'x') + "...`, expected one of `pair_request`"))
      << cut;
  // The column still counts the full 100-character tag as received.
  EXPECT_TRUE(cut.ends_with("`transport_switch` at line 1 column 110")) << cut;

  const std::string escaped = log_form(read_wire_message(R"({"type":"a\nb\u001b[2Jc\u0085đ"})").error());
  EXPECT_TRUE(escaped.starts_with("unknown variant `a\\u000ab\\u001b[2Jc\\u0085đ`, expected")) << escaped;

  // the peer's text keeps the tag as received
  EXPECT_TRUE(read_wire_message(R"({"type":"a\nb"})").error().text.starts_with("unknown variant `a\nb`"));
}

TEST(LogForm, OtherErrorsAreUnchanged) {
  const ReadError eof("early eof");
  EXPECT_EQ(log_form(eof), "early eof");
  EXPECT_EQ(logged(R"({"type":"ping"})"), "missing field `ts`");
}

}  // namespace
}  // namespace hv::protocol
