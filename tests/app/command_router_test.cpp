/*
 * Exercises the command router, mostly through the fixture's real state, temporary config file,
 * recording shell and recording input sharing. The tests cover exact name matching, argument
 * errors that leave everything unchanged, switches that save and announce, phone disconnects and
 * macro broadcasts. On the ordering side, one window's calls start in dispatch order, quick calls
 * run at once unless their window is busy, and requests from the headless host over its socket
 * change state in arrival order. Calls go through `call`, which waits for the `FutureReply`, or
 * through `dispatch` directly when a test needs several answers outstanding at once.
 */
#include <gtest/gtest.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <numeric>
#include <random>
#include <regex>
#include <stdexcept>
#include <thread>

#include "app/command_args.h"
#include "app/command_fixture.h"
#include "host/headless_host.h"
#include "json/value.h"
#include "protocol/frame.h"
#include "state/outbox.h"
#include "support/host_client.h"

namespace hv::app::testing {
namespace {

// Returns the top-level keys of a JSON object in document order. Text that fails to parse adds a
// failed expectation and yields no keys; a non-object also yields no keys.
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
  // Pins the snapshot's key count, so adding or removing a state field has to update this number.
  EXPECT_EQ(keys_of(**answer).size(), 29u);
  // `call` returns no answer when `dispatch` reports the name unknown, so none of these
  // near-misses may match a registered command.
  for (const char* name :
       {"get_app_state ", "Get_App_State", " get_app_state", "get_app_stat", "", "plugin:x"}) {
    EXPECT_FALSE(call(name).has_value()) << '"' << name << '"';
  }
}

// Each bad argument is refused with an error of the form "invalid args `key` for command `name`:
// reason". The checks after the loop prove no refused call wrote the config, announced an event,
// or routed input.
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
  // Several cases share a command, so a refusal must not depend on an earlier case having changed
  // state.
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

// Unknown keys are skipped both beside the arguments and inside the nested config object.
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
  // Exact float comparison holds because 250.5 is 501/2, which a float represents with no
  // rounding.
  EXPECT_EQ(input_->last_routing()->config.sensitivity, 250.5f);
}

TEST_F(CommandRouterTest, SwitchesSaveAnnounceAndAnswerTheSnapshot) {
  // Each pair holds a command and the key it sets in both the snapshot and the config file.
  const std::pair<const char*, const char*> switches[] = {
      {"set_lightweight_tray_mode", "lightweightTrayMode"},
      {"set_clipboard_sync_enabled", "clipboardSyncEnabled"},
      {"set_desktop_notifications_enabled", "desktopNotificationsEnabled"},
      {"set_auto_purge_otp", "autoPurgeOtp"},
  };
  for (const auto& [command, key] : switches) {
    // Clears recorded events so the check below sees only this call's announcement.
    shell_->clear();
    auto answer = call(command, R"({"enabled":false})");
    ASSERT_TRUE(answer && *answer) << command;
    // The answer is compact JSON (`"key":false`), while the saved config is indented with a space
    // after the colon.
    EXPECT_NE((*answer)->find(std::string("\"") + key + "\":false"), std::string::npos) << command;
    EXPECT_NE(config_text().find(std::string("\"") + key + "\": false"), std::string::npos) << command;
    EXPECT_EQ(shell_->event_names(), std::vector<std::string>{"state-updated"}) << command;
  }
}

// The phone is made target, mirror source and file-listing peer before the disconnect, so every
// role it held can be checked as cleared.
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
  // A listing that was still loading ends with this error, so the page stops waiting for the
  // departed phone.
  EXPECT_EQ(inner->remote_fs.error, "Điện thoại đã ngắt kết nối trước khi gửi danh sách tệp");
  EXPECT_TRUE(inner->remote_fs.entries.empty());
  EXPECT_FALSE(inner->pending_fs_request_id);
  // At least one release of held input is expected, because the phone was the input target.
  EXPECT_GE(input_->releases(), 1);
  EXPECT_EQ(shell_->event_names().back(), "state-updated");
}

// An unknown id still answers successfully and announces once, but ends no queue and releases no
// input.
TEST_F(CommandRouterTest, DisconnectOfAnotherIdLeavesConnectedPhonesAlone) {
  state::OutboxReceiver phone = add_phone("p1");
  auto answer = call("disconnect_device", R"({"deviceId":"nobody"})");
  ASSERT_TRUE(answer && *answer);
  EXPECT_FALSE(phone.finished());
  EXPECT_EQ(state_.inner->read()->devices.size(), 1u);
  EXPECT_EQ(input_->releases(), 0);
  EXPECT_EQ(shell_->event_names(), std::vector<std::string>{"state-updated"});
}

// An empty list is still sent, so phones drop macros they held before.
TEST_F(CommandRouterTest, SavedMacrosReachEveryPhoneEvenWhenEmpty) {
  state::OutboxReceiver phone = add_phone("p1");
  auto answer = call("save_custom_macros", R"({"macros":[]})");
  ASSERT_TRUE(answer && *answer);
  EXPECT_TRUE(state_.inner->read()->custom_macros.empty());
  // Non-blocking: the frame must already be queued by the time the call has answered.
  auto frame = phone.try_receive();
  ASSERT_TRUE(frame);
  auto sent = protocol::read_wire_message(frame->body());
  ASSERT_TRUE(sent);
  auto* deck = std::get_if<protocol::MacroDeckSync>(&*sent);
  ASSERT_NE(deck, nullptr);
  EXPECT_TRUE(deck->macros.empty());
  EXPECT_NE(config_text().find("\"customMacros\": []"), std::string::npos);
}

// All eight calls are dispatched before any is awaited, so they can run at the same time; each
// must still answer a six-digit pin.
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

// One window's calls start in the order they were dispatched, however long each takes before it changes
// anything; a call that waits does not hold up the ones after it.
TEST(CommandOrder, OneWindowsCallsStartInOrderAndAWaitingCallHoldsNoneUp) {
  // Delays of 0 to 2000 µs from a fixed seed, so every run uses the same spread of delays.
  constexpr int kCalls = 100;
  std::vector<std::chrono::microseconds> delays;
  std::mt19937 random(16);
  for (int i = 0; i < kCalls; ++i) delays.emplace_back(random() % 2001);

  std::mutex mutex;
  std::vector<int> started;
  std::weak_ptr<boost::asio::steady_timer> hold;
  Runtime runtime(8, 1);  // goes first, so no call outlives what it records into
  CommandRouter router(runtime.executor());
  // Sleeps before recording, so if two calls overlapped the shorter one could record first. For
  // example, call 0 sleeping 1500 µs and call 1 sleeping 10 µs would leave 1 ahead of 0.
  router.add("record", [&](json::Value args) -> boost::asio::awaitable<CommandResult> {
    const int n = std::stoi(CommandArgs("record", args).get<std::string>("n").value());
    std::this_thread::sleep_for(delays.at(static_cast<std::size_t>(n)));
    std::lock_guard lock(mutex);
    started.push_back(n);
    co_return "null";
  });
  // Suspends for an hour on a timer without blocking its thread. Its weak pointer is published
  // under the lock so the test can cancel it later.
  router.add("hold", [&](json::Value) -> boost::asio::awaitable<CommandResult> {
    auto timer = std::make_shared<boost::asio::steady_timer>(co_await boost::asio::this_coro::executor,
                                                             std::chrono::hours(1));
    {
      std::lock_guard lock(mutex);
      hold = timer;
    }
    boost::system::error_code ec;
    // `redirect_error` turns the cancellation into an error code instead of an exception, so the
    // call still answers "released".
    co_await timer->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    co_return "\"released\"";
  });

  auto held_reply = std::make_shared<FutureReply>();
  auto held = held_reply->future();
  // Dispatched first on the same window, so every record call queues behind a call that has not
  // answered.
  ASSERT_TRUE(router.dispatch(platform::Invocation{"main", "hold", "{}"}, held_reply));
  std::vector<std::future<CommandResult>> answers;
  for (int i = 0; i < kCalls; ++i) {
    auto reply = std::make_shared<FutureReply>();
    answers.push_back(reply->future());
    ASSERT_TRUE(router.dispatch(
        platform::Invocation{"main", "record", "{\"n\":\"" + std::to_string(i) + "\"}"}, reply));
  }
  for (auto& answer : answers)
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  std::vector<int> expected(kCalls);
  std::iota(expected.begin(), expected.end(), 0);
  std::shared_ptr<boost::asio::steady_timer> timer;
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(started, expected);
    // The lock succeeds only while the hold call is still waiting on its timer.
    timer = hold.lock();
  }
  ASSERT_TRUE(timer);
  // Still pending after all 100 record calls answered, which shows they did not wait for it.
  EXPECT_EQ(held.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // The cancel is posted to the timer's own executor rather than made from the test thread.
  boost::asio::post(timer->get_executor(), [timer] { timer->cancel(); });
  ASSERT_EQ(held.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(held.get(), CommandResult("\"released\""));
}

// A quick call runs on the dispatching thread and has answered when `dispatch` returns, unless its window is
// busy: then it waits behind what came before it, on a worker. A quick body's failures answer as any call's.
TEST(CommandOrder, QuickCallsRunAtOnceOnAnIdleWindowAndInTurnOnABusyOne) {
  Runtime runtime(4, 1);
  CommandRouter router(runtime.executor());
  std::mutex mutex;
  std::vector<std::pair<std::string, std::thread::id>> ran;
  auto record = [&](std::string what) {
    std::lock_guard lock(mutex);
    ran.emplace_back(std::move(what), std::this_thread::get_id());
  };
  // Reads `n` as a string, returns argument errors as they come, throws on "throw", and otherwise
  // records what it ran and on which thread.
  router.add_quick("quick", [&](const json::Value& args) -> CommandResult {
    auto read = CommandArgs("quick", args).get<std::string>("n");
    if (!read) return std::unexpected(std::move(read.error()));
    std::string n = std::move(*read);
    if (n == "throw") throw std::runtime_error("boom");
    record(n);
    return "\"" + n + "\"";
  });
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  router.add("block", [&](json::Value) -> boost::asio::awaitable<CommandResult> {
    // Blocks its thread rather than suspending, so later calls on "main" cannot start until the
    // promise is set.
    released.wait();  // holds its window's strand until the test lets go
    record("block");
    co_return "null";
  });
  auto dispatch = [&](const std::string& window, const std::string& command, const std::string& args) {
    auto reply = std::make_shared<FutureReply>();
    auto answer = reply->future();
    EXPECT_TRUE(router.dispatch(platform::Invocation{window, command, args}, reply));
    return answer;
  };
  const auto here = std::this_thread::get_id();
  const auto now = std::chrono::milliseconds(0);

  auto first = dispatch("main", "quick", R"({"n":"1"})");
  // A zero wait succeeds only because the quick call ran inside `dispatch` on this thread.
  ASSERT_EQ(first.wait_for(now), std::future_status::ready);
  EXPECT_EQ(first.get(), CommandResult("\"1\""));
  struct Failure {
    const char* args;
    const char* error;
  } failures[] = {
      {R"({"n":"throw"})", "internal error"},
      {R"({"n":2})", "invalid args `n` for command `quick`: invalid type: integer `2`, expected a string"},
      {R"({"n":)", nullptr},  // the reader's own text
  };
  // Failing quick calls record nothing, which keeps `ran` at the four entries checked at the end.
  for (const Failure& f : failures) {
    auto answer = dispatch("main", "quick", f.args);
    ASSERT_EQ(answer.wait_for(now), std::future_status::ready) << f.args;
    auto result = answer.get();
    ASSERT_FALSE(result) << f.args;
    if (f.error != nullptr) {
      EXPECT_EQ(result.error(), f.error);
    }
  }

  auto blocked = dispatch("main", "block", "{}");
  auto behind = dispatch("main", "quick", R"({"n":"3"})");
  auto other_window = dispatch("dropzone", "quick", R"({"n":"4"})");
  EXPECT_EQ(other_window.wait_for(now), std::future_status::ready);  // another window's strand is idle
  // Dispatched before that answered call, the one behind the busy strand still waits.
  EXPECT_EQ(behind.wait_for(now), std::future_status::timeout);
  release.set_value();
  ASSERT_EQ(behind.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(behind.get(), CommandResult("\"3\""));
  ASSERT_EQ(blocked.wait_for(std::chrono::seconds(20)), std::future_status::ready);

  std::lock_guard lock(mutex);
  // The entries are "1", "4", "block" and "3", in the order they ran.
  ASSERT_EQ(ran.size(), 4u);
  EXPECT_EQ(ran[0], std::make_pair(std::string("1"), here));
  EXPECT_EQ(ran[1], std::make_pair(std::string("4"), here));
  EXPECT_EQ(ran[2].first, "block");
  EXPECT_EQ(ran[3].first, "3");
  // The delayed quick call ran on a worker, not inline in `dispatch`.
  EXPECT_NE(ran[3].second, here);
}

// The headless host in front of the router, as the program runs it.
class RouterHooks final : public platform::ShellHooks {
 public:
  // Holds a reference, so the router must outlive these hooks.
  explicit RouterHooks(const CommandRouter& router) : router_(router) {}
  std::expected<void, std::string> setup() override { return {}; }
  // Passes each socket request to the router and returns whether the name was known.
  bool invoke(platform::Invocation call, std::shared_ptr<platform::InvokeReply> reply) override {
    return router_.dispatch(std::move(call), std::move(reply));
  }
  void tray_menu_item(std::string_view) override {}
  // Window close and program exit are always allowed; tray items and dropped files are ignored.
  bool close_requested(std::string_view) override { return true; }
  void files_dropped(std::string_view, const std::vector<std::string>&) override {}
  bool exit_requested() override { return true; }

 private:
  const CommandRouter& router_;
};

TEST_F(CommandRouterTest, OneWindowsRequestsChangeTheStateInTheOrderTheyArrived) {
  constexpr int kCalls = 200;
  // The socket lives in the fixture's temporary folder; signals do not stop the loop, so only
  // `exit` ends `run`.
  auto host = hv::host::HeadlessHost::create(
      {.socket_path = root_ / "host.sock", .loop = {.quit_on_signals = false}});
  ASSERT_TRUE(host) << host.error();
  // As many workers as the program runs with, so that starts can overtake each other.
  Runtime runtime(8, 2);
  CommandRouter router(runtime.executor());
  // A second router on its own runtime with only the state commands, so the host's requests reach
  // the same fixture state.
  add_state_commands(
      router, std::make_shared<const CommandContext>(CommandContext{state_, input_, &runtime.blocking()}));
  RouterHooks hooks(router);
  // The host loop runs on its own thread. The future's destructor waits for `run` to return, so
  // `stop` is declared after it and is destroyed first.
  auto loop = std::async(std::launch::async, [&] { return (*host)->run(hooks); });
  struct StopHost {
    hv::host::HeadlessHost& host;
    ~StopHost() { host.exit(0); }  // also when an assertion ends the test early
  } stop{**host};

  HostClient main(root_ / "host.sock");
  // The first line names the window, so every later request belongs to "main".
  std::string lines = "{\"window\":\"main\"}\n";
  for (int i = 0; i < kCalls; ++i) {
    // Even ids ask for true and odd ids for false; the last id, 199, is odd, so the final value
    // must be false.
    lines += R"({"id":)" + std::to_string(i) + R"(,"cmd":"set_clipboard_sync_enabled","args":{"enabled":)" +
             (i % 2 == 0 ? "true" : "false") + "}}\n";
  }
  // Sent in a single write, so the host receives the requests back to back.
  ASSERT_TRUE(main.send(lines));  // one write
  for (int i = 0; i < kCalls; ++i) {
    // One answer line per request; a missing line fails the test with the count read so far.
    auto answer = main.read_line(std::chrono::seconds(60));
    ASSERT_TRUE(answer) << "answers so far: " << i;
    EXPECT_NE(answer->find(R"("ok":)"), std::string::npos) << *answer;
  }
  EXPECT_FALSE(state_.inner->read()->clipboard_sync_enabled);  // as the last call asked
  // The saved file also holds the last value, so the saves happened in order too.
  EXPECT_NE(config_text().find("\"clipboardSyncEnabled\": false"), std::string::npos);
}

TEST_F(CommandRouterTest, CachedVideoConfigIsNullUntilOneIsCached) {
  auto none = call("get_cached_video_config");
  ASSERT_TRUE(none && *none);
  EXPECT_EQ(**none, "null");
  // Only codec and size are set; the keys below come out regardless of which fields hold values.
  state_.inner->write()->cached_video_config =
      records::MirrorVideoChunk{.codec = "h264", .width = 2, .height = 4};
  auto some = call("get_cached_video_config");
  ASSERT_TRUE(some && *some);
  // The keys are serialized in camelCase and in this fixed order.
  EXPECT_EQ(keys_of(**some), (std::vector<std::string>{"codec", "width", "height", "timestampUs",
                                                       "isKeyframe", "isConfig", "base64Data"}));
}

}  // namespace
}  // namespace hv::app::testing
