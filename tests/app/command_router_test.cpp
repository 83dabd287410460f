#include <gtest/gtest.h>

#include <regex>

#include "app/command_fixture.h"
#include "json/value.h"
#include "state/outbox.h"

namespace hv::app::testing {
namespace {

std::vector<std::string> keys_of(const std::string& json_text) {
  auto value = json::parse(json_text);
  EXPECT_TRUE(value) << json_text;
  std::vector<std::string> keys;
  if (value && value->kind() == json::Kind::Object) {
    for (const json::Member& m : value->as_object()) keys.emplace_back(m.key);
  }
  return keys;
}

using CommandRouterTest = CommandFixture;

TEST_F(CommandRouterTest, NamesAreExactAndCaseSensitive) {
  auto answer = call("get_app_state");
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(keys_of(**answer).size(), 25u);
  for (const char* name :
       {"get_app_state ", "Get_App_State", " get_app_state", "get_app_stat", "", "plugin:x"}) {
    EXPECT_FALSE(call(name).has_value()) << '"' << name << '"';
  }
}

TEST_F(CommandRouterTest, RefusedArgumentsNameKeyAndCommandAndChangeNothing) {
  const std::string before = config_text();
  ASSERT_FALSE(before.empty());
  struct Case {
    const char* command;
    const char* args;
    const char* expected;
  } cases[] = {
      {"set_device_edge", R"({"edge":"left"})",
       "invalid args `deviceId` for command `set_device_edge`: missing field `deviceId`"},
      {"set_device_edge", R"({"deviceId":"p1"})",
       "invalid args `edge` for command `set_device_edge`: missing field `edge`"},
      {"set_auto_purge_otp", R"({"enabled":"yes"})",
       "invalid args `enabled` for command `set_auto_purge_otp`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"update_input_config",
       R"({"config":{"enabled":true,"edge":"left","sensitivity":1e39,"vietnameseMode":"vni"}})",
       "invalid args `config` for command `update_input_config`: invalid value: floating point `1e39`, "
       "expected a "
       "finite sensitivity"},
      {"update_input_config", R"({"config":[true,"left",-1e400,"vni",null]})",
       "invalid args `config` for command `update_input_config`: invalid value: floating point `-1e400`, "
       "expected "
       "a finite sensitivity"},
      {"update_input_config", R"({"config":{"enabled":true,"edge":"left","sensitivity":1}})",
       "invalid args `config` for command `update_input_config`: missing field `vietnameseMode`"},
      {"save_custom_macros", R"({"macros":[{"id":"a","label":"b","icon":"c","color":"#000000"}]})",
       "invalid args `macros` for command `save_custom_macros`: missing field `keys`"},
      {"delete_history_item", R"({"id":5})",
       "invalid args `id` for command `delete_history_item`: invalid type: integer `5`, expected a string"},
  };
  for (const Case& c : cases) {
    auto answer = call(c.command, c.args);
    ASSERT_TRUE(answer.has_value()) << c.command;
    ASSERT_FALSE(*answer) << c.command << " " << c.args;
    EXPECT_EQ(answer->error(), c.expected);
  }
  EXPECT_EQ(config_text(), before);  // byte for byte: nothing was saved
  EXPECT_TRUE(shell_->events().empty());
  EXPECT_EQ(input_->routing_count(), 0u);
}

TEST_F(CommandRouterTest, ExtraKeysAreIgnoredAndFiniteValuesKeptAsGiven) {
  auto edge = call("set_device_edge", R"({"deviceId":"p1","edge":"left","unused":[1,{"x":null}]})");
  ASSERT_TRUE(edge && *edge) << (edge ? edge->error() : "");
  auto config = call("update_input_config",
                     R"({"config":{"enabled":false,"edge":"top","sensitivity":250.5,"vietnameseMode":"vni",
                         "deviceEdges":{"p1":"left"},"other":1},"more":true})");
  ASSERT_TRUE(config && *config) << (config ? config->error() : "");
  EXPECT_NE((*config)->find(
                R"("inputConfig":{"enabled":false,"edge":"top","sensitivity":250.5,"vietnameseMode":"vni")"),
            std::string::npos);
  EXPECT_NE(config_text().find("250.5"), std::string::npos);
  ASSERT_TRUE(input_->last_routing());
  EXPECT_EQ(input_->last_routing()->config.sensitivity, 250.5f);
}

TEST_F(CommandRouterTest, SwitchesSaveAnnounceAndAnswerTheSnapshot) {
  const std::pair<const char*, const char*> switches[] = {
      {"set_lightweight_tray_mode", "lightweightTrayMode"},
      {"set_clipboard_sync_enabled", "clipboardSyncEnabled"},
      {"set_desktop_notifications_enabled", "desktopNotificationsEnabled"},
      {"set_auto_purge_otp", "autoPurgeOtp"},
  };
  for (const auto& [command, key] : switches) {
    shell_->clear();
    auto answer = call(command, R"({"enabled":false})");
    ASSERT_TRUE(answer && *answer) << command;
    EXPECT_NE((*answer)->find(std::string("\"") + key + "\":false"), std::string::npos) << command;
    EXPECT_NE(config_text().find(std::string("\"") + key + "\": false"), std::string::npos) << command;
    EXPECT_EQ(shell_->event_names(), std::vector<std::string>{"state-updated"}) << command;
  }
}

TEST_F(CommandRouterTest, DisconnectDeviceEndsThePhonesQueueAndClearsItsRoles) {
  state::OutboxReceiver phone = add_phone("p1");
  {
    auto inner = state_.inner->write();
    inner->input_config.target_device_id = "p1";
    inner->mirror_active = true;
    inner->mirror_device_id = "p1";
    inner->cached_video_config = records::MirrorVideoChunk{.codec = "h264", .is_config = true};
    inner->cached_keyframe = records::MirrorVideoChunk{.codec = "h264", .is_keyframe = true};
    inner->remote_fs.current_path = "/sdcard";
    inner->remote_fs.loading = true;
    inner->remote_fs.entries.push_back({});
    inner->pending_fs_request_id = "req";
  }
  auto answer = call("disconnect_device", R"({"deviceId":"p1"})");
  ASSERT_TRUE(answer && *answer);
  EXPECT_TRUE(phone.finished());  // the phone's writer learns its queue has ended
  auto inner = state_.inner->read();
  EXPECT_TRUE(inner->devices.empty());
  EXPECT_FALSE(inner->input_config.target_device_id);
  EXPECT_FALSE(inner->mirror_active);
  EXPECT_FALSE(inner->mirror_device_id);
  EXPECT_FALSE(inner->cached_video_config);
  EXPECT_TRUE(inner->cached_keyframe);  // the cached key frame stays
  EXPECT_EQ(inner->remote_fs.current_path, "/sdcard");
  EXPECT_FALSE(inner->remote_fs.loading);
  EXPECT_TRUE(inner->remote_fs.entries.empty());
  EXPECT_FALSE(inner->pending_fs_request_id);
  EXPECT_GE(input_->releases(), 1);
  EXPECT_EQ(shell_->event_names().back(), "state-updated");
}

TEST_F(CommandRouterTest, DisconnectOfAnotherIdLeavesConnectedPhonesAlone) {
  state::OutboxReceiver phone = add_phone("p1");
  auto answer = call("disconnect_device", R"({"deviceId":"nobody"})");
  ASSERT_TRUE(answer && *answer);
  EXPECT_FALSE(phone.finished());
  EXPECT_EQ(state_.inner->read()->devices.size(), 1u);
  EXPECT_EQ(input_->releases(), 0);
  EXPECT_EQ(shell_->event_names(), std::vector<std::string>{"state-updated"});
}

TEST_F(CommandRouterTest, SavedMacrosReachEveryPhoneEvenWhenEmpty) {
  state::OutboxReceiver phone = add_phone("p1");
  auto answer = call("save_custom_macros", R"({"macros":[]})");
  ASSERT_TRUE(answer && *answer);
  EXPECT_TRUE(state_.inner->read()->custom_macros.empty());
  auto sent = phone.try_receive();
  ASSERT_TRUE(sent);
  auto* deck = std::get_if<protocol::MacroDeckSync>(&*sent);
  ASSERT_NE(deck, nullptr);
  EXPECT_TRUE(deck->macros.empty());
  EXPECT_NE(config_text().find("\"customMacros\": []"), std::string::npos);
}

TEST_F(CommandRouterTest, ConcurrentPinRegenerationsBothAnswerSixDigits) {
  std::vector<std::shared_ptr<FutureReply>> replies(8);
  std::vector<std::future<CommandResult>> answers;
  for (auto& r : replies) {
    r = std::make_shared<FutureReply>();
    answers.push_back(r->future());
    ASSERT_TRUE(router_.dispatch(platform::Invocation{"main", "regenerate_pin", "{}"}, r));
  }
  const std::regex pin(R"re("pin":"[0-9]{6}")re");
  for (auto& a : answers) {
    ASSERT_EQ(a.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    CommandResult result = a.get();
    ASSERT_TRUE(result);
    EXPECT_TRUE(std::regex_search(*result, pin));
  }
}

TEST_F(CommandRouterTest, CachedVideoConfigIsNullUntilOneIsCached) {
  auto none = call("get_cached_video_config");
  ASSERT_TRUE(none && *none);
  EXPECT_EQ(**none, "null");
  state_.inner->write()->cached_video_config =
      records::MirrorVideoChunk{.codec = "h264", .width = 2, .height = 4};
  auto some = call("get_cached_video_config");
  ASSERT_TRUE(some && *some);
  EXPECT_EQ(keys_of(**some), (std::vector<std::string>{"codec", "width", "height", "timestampUs",
                                                       "isKeyframe", "isConfig", "base64Data"}));
}

}  // namespace
}  // namespace hv::app::testing
