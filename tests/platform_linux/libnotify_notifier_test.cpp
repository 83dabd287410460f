/*
 * Tests that LibnotifyNotifier delivers notifications to a fake D-Bus notification server,
 * escaping the body only when the server advertises "body-markup", and refusing when no server
 * exists. One notifier is reused across servers, so it must reach whichever server is running at
 * the time of each call.
 */
#include "platform_linux/libnotify_notifier.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/fake_notification_server.h"
#include "support/gui_leak_suppressions.h"
#include "support/private_session.h"

namespace hv::platform {
namespace {

using hv::testing::FakeNotificationServer;

TEST(LibnotifyNotifier, BodyIsEscapedOnlyForAServerThatReadsMarkup) {
  LibnotifyNotifier notifier;
  {
    // Without "body-markup" in the capability list, the body must arrive verbatim, ampersand and
    // tag included.
    FakeNotificationServer plain({"body", "actions"});
    ASSERT_TRUE(plain.ready());
    EXPECT_EQ(notifier.show("Zalo", "a & <b>"), NotifierAnswer::Shown);
    const auto got = plain.received();
    ASSERT_EQ(got.size(), 1u);
    // The app name comes from the notifier itself, not from either argument.
    EXPECT_EQ(got[0].app_name, "Halvorantis");
    EXPECT_EQ(got[0].summary, "Zalo");
    EXPECT_EQ(got[0].body, "a & <b>");
  }
  {
    FakeNotificationServer markup({"body", "body-markup"});
    ASSERT_TRUE(markup.ready());
    // Only the body is escaped; the summary keeps its raw "&".
    EXPECT_EQ(notifier.show("Mã OTP: 1 & 2", "a & <b>"), NotifierAnswer::Shown);
    const auto got = markup.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].summary, "Mã OTP: 1 & 2");
    EXPECT_EQ(got[0].body, "a &amp; &lt;b&gt;");
  }
}

TEST(LibnotifyNotifier, NoServerRefusesAndOneThatAppearsTakesTheNext) {
  LibnotifyNotifier notifier;
  // With no server running, show reports Refused; the next call still succeeds once a server
  // appears, so this failure does not stick.
  EXPECT_EQ(notifier.show("lost", "nobody listens"), NotifierAnswer::Refused);
  FakeNotificationServer server({"body"});
  ASSERT_TRUE(server.ready());
  EXPECT_EQ(notifier.show("found", "someone listens"), NotifierAnswer::Shown);
  const auto got = server.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].summary, "found");
}

}  // namespace
}  // namespace hv::platform

int main(int argc, char** argv) {
  // Runs before InitGoogleTest, which receives argc and argv only after this call.
  hv::testing::enter_private_dbus_session(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
