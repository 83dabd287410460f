// The phone-action and remote-input commands through the router, against the real state; what they send is
// read back from the phone's queue as the frame bodies the phone would get.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_fixture.h"
#include "state/phone_lists.h"
#include "state/phone_removal.h"
#include "state/routing.h"
#include "support/eventually.h"

namespace hv::app::testing {
namespace {

// Adds to CommandFixture a reader of a phone's outbox and a call that must succeed, so each test
// drives commands through the router and checks frames, state and emitted events.
class PhoneCommandsTest : public CommandFixture {
 protected:
  // The bodies of every frame queued for the phone so far, in order.
  static std::vector<std::string> sent(state::OutboxReceiver& phone) {
    std::vector<std::string> bodies;
    while (auto frame = phone.try_receive()) bodies.emplace_back(frame->body());
    return bodies;
  }

  // Records a test failure when the router gives no answer or an error, yet still returns a result
  // so the caller can ASSERT on it.
  CommandResult ok_call(const std::string& name, const std::string& args = "{}") {
    auto answer = call(name, args);
    EXPECT_TRUE(answer.has_value()) << name;
    // Without an answer there is nothing to return, so an error result is returned and the
    // caller's check fails as well.
    if (!answer) return std::unexpected("no answer");
    EXPECT_TRUE(*answer) << name << " " << args << ": " << answer->error();
    return *answer;
  }

  // Copied out under a read lock, so each call sees the diagnostics as they are at that moment.
  records::InputDiagnostics diagnostics() const { return state_.inner->read()->input_diagnostics; }
};

TEST_F(PhoneCommandsTest, EachCommandSendsItsMessage) {
  // add_phone gives the receiving end of the phone's outbox; the frames commands send are read
  // back from it.
  state::OutboxReceiver phone = add_phone("p1");
  struct Case {
    const char* command;
    const char* args;
    const char* body;  // the frame the phone gets; empty: nothing is sent
  } cases[] = {
      // A bare host gets https in front and loses the blanks; a scheme in any case is kept.
      {"open_url_on_phone", R"({"url":" \u3000example.com\n"})",
       R"({"type":"open_url","url":"https://example.com"})"},
      {"open_url_on_phone", R"({"url":"http://x"})", R"({"type":"open_url","url":"http://x"})"},
      {"open_url_on_phone", R"({"url":"HTTP://x"})", R"({"type":"open_url","url":"HTTP://x"})"},
      {"open_url_on_phone", R"({"url":"HttpS://x/a b"})", R"({"type":"open_url","url":"HttpS://x/a b"})"},
      {"open_url_on_phone", R"({"url":"ftp://x"})", R"({"type":"open_url","url":"https://ftp://x"})"},
      // Only digits, plus, star and hash are dialled.
      {"dial_phone_number", R"({"number":"+84 (912) 345-678"})",
       R"({"type":"dial_number","number":"+84912345678"})"},
      {"dial_phone_number", R"({"number":"*#06#"})", R"({"type":"dial_number","number":"*#06#"})"},
      // Replies are trimmed; a blank one is not sent.
      {"reply_notification", R"({"key":" k ","replyText":" ok\u2003"})",
       R"({"type":"notification_reply","key":" k ","replyText":"ok"})"},
      {"reply_notification", R"({"key":"k","replyText":" \n\t\u00a0"})", ""},
      {"request_camera_scan", "{}", R"({"type":"camera_capture_req","copyToClipboard":true})"},
      {"pull_phone_file", R"({"path":"/sdcard/a.jpg","copyToClipboard":true})",
       R"({"type":"fs_pull_req","path":"/sdcard/a.jpg","contentUri":null,"copyToClipboard":true})"},
      {"pull_phone_file", R"({"path":"","contentUri":"content://m/1","copyToClipboard":false})",
       R"({"type":"fs_pull_req","path":"","contentUri":"content://m/1","copyToClipboard":false})"},
      // Taps and swipes stay on the screen; a tap's duration is kept between 30 and 1,500 ms.
      {"send_mirror_tap", R"({"normX":-0.2,"normY":1.7,"durationMs":5})",
       R"({"type":"mirror_tap","normX":0,"normY":1,"durationMs":30})"},
      {"send_mirror_tap", R"({"normX":0.5,"normY":0.25,"durationMs":90000})",
       R"({"type":"mirror_tap","normX":0.5,"normY":0.25,"durationMs":1500})"},
      {"send_mirror_tap", R"({"normX":0.5,"normY":0.25,"durationMs":null})",
       R"({"type":"mirror_tap","normX":0.5,"normY":0.25})"},
      {"send_mirror_tap", R"({"normX":0.5,"normY":0.25})",
       R"({"type":"mirror_tap","normX":0.5,"normY":0.25})"},
      {"send_mirror_swipe", R"({"startX":-1,"startY":0.5,"endX":2,"endY":1})",
       R"({"type":"mirror_swipe","startX":0,"startY":0.5,"endX":1,"endY":1})"},
      {"set_mirror_active", R"({"active":true})",
       R"({"type":"mirror_control","action":"start","active":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    // ASSERT stops at the first refused command, since its queue check would say nothing useful.
    ASSERT_TRUE(ok_call(c.command, c.args));
    std::vector<std::string> expected;
    // An empty body marks a command that must send nothing, such as the blank reply; sent()
    // empties the queue, so each case sees only its own frames.
    if (*c.body != '\0') expected.emplace_back(c.body);
    EXPECT_EQ(sent(phone), expected);
  }
}

TEST_F(PhoneCommandsTest, RefusedTextsSendNothing) {
  state::OutboxReceiver phone = add_phone("p1");
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  } cases[] = {
      {"open_url_on_phone", R"({"url":" \t\u3000 "})", "URL trống"},
      {"dial_phone_number", R"({"number":"1a2"})", "Số điện thoại không hợp lệ"},
      {"dial_phone_number", R"({"number":"call me"})", "Số điện thoại không hợp lệ"},
      {"send_mirror_tap", R"({"normX":0,"normY":0,"durationMs":-1})",
       "invalid args `durationMs` for command `send_mirror_tap`: invalid value: integer `-1`, expected u32"},
      {"send_mirror_tap", R"({"normX":0,"normY":0,"durationMs":4294967296})",
       "invalid args `durationMs` for command `send_mirror_tap`: invalid value: integer `4294967296`, "
       "expected "
       "u32"},
      {"pull_phone_file", R"({"path":"/a","contentUri":1,"copyToClipboard":true})",
       "invalid args `contentUri` for command `pull_phone_file`: invalid type: integer `1`, expected a "
       "string"},
  };
  // Each command must answer, and with an error; the text is compared whole, including the
  // argument-decoding messages for a value outside u32 or of the wrong type.
  for (const Case& c : cases) {
    auto answer = call(c.command, c.args);
    ASSERT_TRUE(answer.has_value()) << c.command;
    ASSERT_FALSE(*answer) << c.command << " " << c.args;
    EXPECT_EQ(answer->error(), c.error);
  }
  // Checked after all cases: no refused command queued a frame or emitted an event.
  EXPECT_TRUE(sent(phone).empty());
  EXPECT_TRUE(shell_->events().empty());
}

// Two notifications are stored so the answer can show that only the dismissed one is dropped.
TEST_F(PhoneCommandsTest, DismissSendsThenDropsTheNotification) {
  state::OutboxReceiver phone = add_phone("p1");
  {
    auto inner = state_.inner->write();
    inner->notifications.push_back({.key = "a", .title = "A"});
    inner->notifications.push_back({.key = "b", .title = "B"});
  }
  auto answer = ok_call("dismiss_notification", R"({"key":"a"})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(sent(phone), std::vector<std::string>{R"({"type":"notification_dismiss","key":"a"})"});
  // The returned JSON no longer holds notification a but still holds b, so the removal follows the
  // send.
  EXPECT_EQ(answer->find(R"("key":"a")"), std::string::npos);
  EXPECT_NE(answer->find(R"("key":"b")"), std::string::npos);
  EXPECT_EQ(shell_->event_names(), std::vector<std::string>{"state-updated"});
}

// With no phone the error is stored in remote_fs for the next snapshot instead of emitted, loading
// stays false and no request id is left pending.
TEST_F(PhoneCommandsTest, BrowseWithoutAPhoneLeavesTheErrorForTheNextSnapshot) {
  auto answer = call("browse_phone_dir", R"({"path":"/sdcard"})");
  ASSERT_TRUE(answer && !*answer);
  EXPECT_EQ(answer->error(), "Chưa có điện thoại nào kết nối");
  EXPECT_TRUE(shell_->events().empty());
  auto inner = state_.inner->read();
  EXPECT_FALSE(inner->remote_fs.loading);
  EXPECT_EQ(inner->remote_fs.error, "Chưa có điện thoại nào kết nối");
  EXPECT_FALSE(inner->pending_fs_request_id);
}

TEST_F(PhoneCommandsTest, BrowseAsksWithAFreshIdAndShowsLoading) {
  state::OutboxReceiver phone = add_phone("p1");
  // A stale error, so the test can show that a successful request clears it.
  state_.inner->write()->remote_fs.error = "old";
  auto answer = ok_call("browse_phone_dir", R"({"path":""})");
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->find(R"("loading":true)"), std::string::npos);
  // The pending id must be 36 characters long and appear as reqId in the single frame sent.
  const std::string id = state_.inner->read()->pending_fs_request_id.value_or("");
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(sent(phone),
            std::vector<std::string>{R"({"type":"fs_list_req","reqId":")" + id + R"(","path":""})"});
  EXPECT_FALSE(state_.inner->read()->remote_fs.error);
  EXPECT_EQ(shell_->event_names(), std::vector<std::string>{"state-updated"});
}

TEST_F(PhoneCommandsTest, BrowseToAFullQueueFailsAndKeepsTheIdPending) {
  state::OutboxReceiver phone = add_phone("p1");
  // Sends until the target phone's queue refuses, so the listing request that follows cannot be
  // queued.
  while (state::send_to_target_phone(state_, protocol::KeyAction{"x"})) {
  }
  auto answer = call("browse_phone_dir", R"({"path":"/sdcard"})");
  ASSERT_TRUE(answer && !*answer);
  EXPECT_EQ(answer->error(), "Không gửi được yêu cầu tới điện thoại");
  auto inner = state_.inner->read();
  EXPECT_FALSE(inner->remote_fs.loading);
  EXPECT_EQ(inner->remote_fs.error, "Không gửi được yêu cầu tới điện thoại");
  // The id stays pending even though sending failed, while loading is turned off and the failure
  // text stored.
  EXPECT_TRUE(inner->pending_fs_request_id);
  EXPECT_EQ(shell_->event_names(), (std::vector<std::string>{"state-updated", "state-updated"}));
}

// The phone the listing was asked of goes: the wait ends with that cause, whether other phones stay or not;
// another phone's going leaves it alone.
TEST_F(PhoneCommandsTest, APhoneThatGoesWhileAskedEndsTheWaitWithItsCause) {
  // The error the listing must end with once the phone it was asked of disconnects.
  const std::string cause = "Điện thoại đã ngắt kết nối trước khi gửi danh sách tệp";
  for (const bool others_stay : {true, false}) {
    SCOPED_TRACE(others_stay);
    state::OutboxReceiver asked = add_phone("p1");
    state::OutboxReceiver other = add_phone("p2");
    // Makes p1 the target, so the request goes to p1 and not to p2.
    state_.inner->write()->input_config.target_device_id = "p1";
    ASSERT_TRUE(ok_call("browse_phone_dir", R"({"path":"/sdcard"})"));
    EXPECT_EQ(sent(asked).size(), 1u);
    // The other phone going first must leave the wait running.
    state::remove_phone_connection(state_, "p2", "conn-p2");
    EXPECT_TRUE(state_.inner->read()->remote_fs.loading);
    // In the first round p2 comes back, so another phone is still connected when p1 goes; in the
    // second no phone remains.
    if (others_stay) other = add_phone("p2");
    state::remove_phone_connection(state_, "p1", "conn-p1");
    auto inner = state_.inner->read();
    EXPECT_FALSE(inner->remote_fs.loading);
    EXPECT_EQ(inner->remote_fs.error, cause);
    EXPECT_TRUE(inner->remote_fs.entries.empty());
  }
}

// A phone that is there and does not answer: the wait ends with words, the window is told, and the answer
// that comes later is still shown.
class SilentPhoneTest : public PhoneCommandsTest {
 protected:
  // Shortens the listing wait to 200 ms so the timeout fires within the test; set in the
  // constructor, it is in place before the fixture's SetUp runs.
  SilentPhoneTest() { listing_wait_ = std::chrono::milliseconds(200); }
};

TEST_F(SilentPhoneTest, TheWaitEndsAndALateAnswerStillShows) {
  state::OutboxReceiver phone = add_phone("p1");
  ASSERT_TRUE(ok_call("browse_phone_dir", R"({"path":"/sdcard/DCIM"})"));
  const std::string id = state_.inner->read()->pending_fs_request_id.value_or("");
  // Up to 20 seconds for the timeout to clear loading.
  ASSERT_TRUE(hv::testing::eventually([&] { return !state_.inner->read()->remote_fs.loading; },
                                      std::chrono::seconds(20)));
  EXPECT_EQ(state_.inner->read()->remote_fs.error, "Điện thoại không trả lời yêu cầu danh sách tệp");
  // The second state-updated is the one for the timeout, after the one for the request.
  EXPECT_TRUE(hv::testing::eventually(
      [&] {
        return shell_->event_names() == std::vector<std::string>{"state-updated", "state-updated"};
      },
      std::chrono::seconds(20)));

  // The late answer with the same id is still taken and replaces the timeout error with the
  // listing.
  ASSERT_TRUE(
      state::take_fs_listing(state_, id, {.current_path = "/sdcard/DCIM", .entries = {{.name = "a.jpg"}}}));
  auto inner = state_.inner->read();
  EXPECT_EQ(inner->remote_fs.current_path, "/sdcard/DCIM");
  EXPECT_EQ(inner->remote_fs.entries.size(), 1u);
  EXPECT_FALSE(inner->remote_fs.error);
}

// The wait of an earlier request never ends a later one.
TEST_F(SilentPhoneTest, AnEarlierRequestsWaitLeavesTheLaterOneAlone) {
  state::OutboxReceiver phone = add_phone("p1");
  ASSERT_TRUE(ok_call("browse_phone_dir", R"({"path":"/a"})"));
  const std::string first = state_.inner->read()->pending_fs_request_id.value_or("");
  ASSERT_TRUE(ok_call("browse_phone_dir", R"({"path":"/b"})"));
  // Expiring the first id returns false because the second request replaced the pending id, and
  // loading stays on.
  EXPECT_FALSE(state::expire_fs_listing(state_, first, "x"));
  EXPECT_TRUE(state_.inner->read()->remote_fs.loading);
}

TEST_F(PhoneCommandsTest, StoppingTheMirrorShowsItsContentAgainEvenWhenNotMirroring) {
  state::OutboxReceiver phone = add_phone("p1");
  // Content hidden beforehand, so the stop must make it visible even though mirroring was never
  // on.
  state_.inner->write()->mirror_content_visible = false;
  auto answer = ok_call("set_mirror_active", R"({"active":false})");
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->find(R"("mirrorActive":false,"mirrorContentVisible":true)"), std::string::npos);
  EXPECT_EQ(sent(phone),
            std::vector<std::string>{R"({"type":"mirror_control","action":"stop","active":false})"});
  EXPECT_EQ(shell_->event_names(), std::vector<std::string>{"state-updated"});
}

TEST_F(PhoneCommandsTest, HydrateAnswersTheCacheAndAsksForAKeyFrameOnlyWhileMirroring) {
  state::OutboxReceiver phone = add_phone("p1");
  auto idle = ok_call("hydrate_mirror_video");
  ASSERT_TRUE(idle);
  // Nothing cached: both fields are null and nothing is sent.
  EXPECT_EQ(*idle, R"({"config":null,"keyframe":null})");
  {
    auto inner = state_.inner->write();
    inner->cached_video_config =
        records::MirrorVideoChunk{.codec = "h264", .is_config = true, .base64_data = "AA=="};
  }
  auto cached = ok_call("hydrate_mirror_video");
  ASSERT_TRUE(cached);
  EXPECT_NE(cached->find(R"("config":{"codec":"h264")"), std::string::npos);
  EXPECT_NE(cached->find(R"("keyframe":null)"), std::string::npos);
  // Not mirroring: the cached config comes back but no key-frame request goes out.
  EXPECT_TRUE(sent(phone).empty());

  state_.inner->write()->mirror_active = true;
  // While mirroring the answer is unchanged, and one request_keyframe frame is also sent.
  EXPECT_EQ(ok_call("hydrate_mirror_video"), cached);
  EXPECT_EQ(sent(phone), std::vector<std::string>{
                             R"({"type":"mirror_control","action":"request_keyframe","active":true})"});
}

TEST_F(PhoneCommandsTest, DirectCommandsSendThenRecordTheirPadTexts) {
  state::OutboxReceiver phone = add_phone("p1");
  // A sensitivity of 1.2 scales moves as floats, 3 to 3.6000001 and -2 to -2.4, and the recorded
  // pad text rounds them to (4, -2); scrolls are not scaled.
  state_.inner->write()->input_config.sensitivity = 1.2f;
  struct Case {
    const char* command;
    const char* args;
    const char* body;
    const char* recorded;
  } cases[] = {
      {"direct_mouse_move", R"({"dx":3,"dy":-2})", R"({"type":"mouse_move","dx":3.6000001,"dy":-2.4})",
       "pad move (4, -2)"},
      {"direct_mouse_button", R"({"button":"left","down":true})",
       R"({"type":"mouse_button","button":"left","down":true})", "pad left down"},
      {"direct_mouse_button", R"({"button":"right","down":false})",
       R"({"type":"mouse_button","button":"right","down":false})", "pad right up"},
      // No sensitivity, and no exponent form: 123.4 is written 123.
      {"direct_mouse_scroll", R"({"deltaX":123.4,"deltaY":-0.6,"ctrl":true})",
       R"({"type":"mouse_scroll","deltaX":123.4,"deltaY":-0.6,"ctrl":true})", "pad scroll (123, -1)"},
      {"direct_text_input", R"({"text":"xin chào"})",
       R"({"type":"text_input","text":"xin chào","backspaces":0})", "pad text 'xin chào'"},
      {"direct_key_action", R"({"action":"enter"})", R"({"type":"key_action","action":"enter"})",
       "pad key enter"},
  };
  // Starts from the current count so each case must add exactly one.
  std::uint64_t count = diagnostics().events_sent;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // Each direct command answers the JSON null and sends exactly its frame.
    EXPECT_EQ(ok_call(c.command, c.args), "null");
    EXPECT_EQ(sent(phone), std::vector<std::string>{c.body});
    EXPECT_EQ(diagnostics().last_event, c.recorded);
    EXPECT_EQ(diagnostics().events_sent, ++count);
  }
}

// Without a phone a key action is still counted; an empty text is neither counted nor recorded, so
// the last event stays the key.
TEST_F(PhoneCommandsTest, DirectCommandsCountEvenWithoutAPhoneButAnEmptyTextNot) {
  ASSERT_TRUE(ok_call("direct_key_action", R"({"action":"tab"})"));
  EXPECT_EQ(diagnostics().events_sent, 1u);
  ASSERT_TRUE(ok_call("direct_text_input", R"({"text":""})"));
  EXPECT_EQ(diagnostics().events_sent, 1u);
  EXPECT_EQ(diagnostics().last_event, "pad key tab");
}

// No phone is added: isCapturing follows what input sharing answered, flipping on each call, with
// one state-updated event each.
TEST_F(PhoneCommandsTest, ToggleRemoteControlShowsWhatInputSharingAnswered) {
  auto on = ok_call("toggle_remote_control");
  ASSERT_TRUE(on);
  EXPECT_NE(on->find(R"("isCapturing":true)"), std::string::npos);
  auto off = ok_call("toggle_remote_control");
  ASSERT_TRUE(off);
  EXPECT_NE(off->find(R"("isCapturing":false)"), std::string::npos);
  EXPECT_EQ(shell_->event_names(), (std::vector<std::string>{"state-updated", "state-updated"}));
}

}  // namespace
}  // namespace hv::app::testing
