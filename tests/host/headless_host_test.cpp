#include "host/headless_host.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "host/host_lines.h"
#include "support/descriptors.h"
#include "support/eventually.h"
#include "support/host_client.h"
#include "support/temp_folder.h"

// AddressSanitizer keeps freed blocks as they were, and a read through them from the uninstrumented
// libstdc++ (a map iterator stepping past an erased node) goes unseen. Filling freed memory, as
// MALLOC_PERTURB_ does for the plain allocator, turns such a read into a crash. The environment's
// ASAN_OPTIONS still come on top.
extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options() {
  return "max_free_fill_size=4096:free_fill_byte=165";
}

namespace hv::host {
namespace {

using app::testing::HostClient;

// Hooks that answer "echo" with its arguments and "slow" only when released; everything else is unknown.
class RecordingHooks final : public platform::ShellHooks {
 public:
  std::expected<void, std::string> setup() override {
    setup_calls++;
    return {};
  }
  bool invoke(platform::Invocation call, std::shared_ptr<platform::InvokeReply> reply) override {
    std::lock_guard lock(mutex);
    if (call.command == "echo") {
      reply->resolve(call.window == "main" ? call.args_json : "\"" + call.window + "\"");
      return true;
    }
    if (call.command == "slow") {
      slow = std::move(reply);
      return true;
    }
    return false;
  }
  void tray_menu_item(std::string_view item) override {
    std::lock_guard lock(mutex);
    tray_items.emplace_back(item);
  }
  bool close_requested(std::string_view window) override {
    std::lock_guard lock(mutex);
    closes.emplace_back(window);
    return allow_close;
  }
  void files_dropped(std::string_view, const std::vector<std::string>& paths) override {
    std::lock_guard lock(mutex);
    dropped = paths;
  }
  bool exit_requested() override {
    exit_requests++;
    return allow_exit.load();
  }

  std::mutex mutex;
  std::shared_ptr<platform::InvokeReply> slow;
  std::vector<std::string> tray_items;
  std::vector<std::string> closes;
  std::vector<std::string> dropped;
  bool allow_close = true;
  std::atomic<bool> allow_exit{false};
  std::atomic<int> exit_requests{0};
  std::atomic<int> setup_calls{0};
};

class HeadlessHostTest : public ::testing::Test {
 protected:
  void start(HeadlessHostSettings settings = {}) {
    settings.socket_path = socket();
    settings.loop.quit_on_signals = false;
    auto host = HeadlessHost::create(settings);
    ASSERT_TRUE(host) << host.error();
    host_ = std::move(*host);
    loop_ = std::async(std::launch::async, [this] { return host_->run(hooks_); });
  }

  void TearDown() override {
    if (loop_.valid()) {
      hooks_.allow_exit = true;
      host_->exit(0);
      loop_.wait();
    }
  }

  std::filesystem::path socket() const { return folder_ / "halvorantis.sock"; }

  hv::testing::TempFolder temp_;
  const std::filesystem::path folder_ = temp_.path();
  RecordingHooks hooks_;
  std::unique_ptr<HeadlessHost> host_;
  std::future<std::expected<int, std::string>> loop_;
};

TEST_F(HeadlessHostTest, SocketIsOwnerOnlyAndReplacesAStaleOne) {
  // A socket file left by a copy that died.
  auto stale = HeadlessHost::create({.socket_path = socket()});
  ASSERT_TRUE(stale);
  stale->reset();
  start();
  struct stat st {};
  ASSERT_EQ(::stat(socket().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  HostClient client(socket());
  EXPECT_TRUE(client.connected());
}

// A program started from this one inherits neither the host's socket nor a window's connection.
TEST_F(HeadlessHostTest, SocketAndConnectionsAreClosedOnExec) {
  const auto before = hv::testing::open_descriptors();
  start();
  HostClient main(socket());
  ASSERT_TRUE(main.send_line(R"({"window":"main"})"));
  ASSERT_TRUE(main.send_line(R"({"id":1,"cmd":"echo","args":{}})"));
  EXPECT_EQ(main.read_line(), R"({"id":1,"ok":{}})");
  EXPECT_EQ(hv::testing::inheritable_since(before), std::vector<std::string>{});
}

TEST_F(HeadlessHostTest, RequestsAnswerUnknownNamesAndEventsReachEveryWindow) {
  start();
  HostClient main(socket());
  HostClient dropzone(socket());
  ASSERT_TRUE(main.send_line(R"({"window":"main"})"));
  ASSERT_TRUE(dropzone.send_line(R"({"window":"dropzone"})"));

  // A slow command answers after a quick one: answers go out as commands finish.
  ASSERT_TRUE(main.send_line(R"({"id":1,"cmd":"slow"})"));
  ASSERT_TRUE(main.send_line(R"({"id":2,"cmd":"echo","args":{"a":[1,2.50,"\u00e9"],"a":true}})"));
  EXPECT_EQ(main.read_line(), R"({"id":2,"ok":{"a":true}})");
  {
    std::lock_guard lock(hooks_.mutex);
    ASSERT_TRUE(hooks_.slow);
    hooks_.slow->reject("chậm \"quá\"");
    hooks_.slow->resolve("1");  // a second answer is dropped
  }
  EXPECT_EQ(main.read_line(), R"({"id":1,"err":"chậm \"quá\""})");
  ASSERT_TRUE(main.send_line(R"({"id":3,"cmd":"Echo"})"));
  EXPECT_EQ(main.read_line(), R"({"id":3,"err":"command Echo not found"})");
  ASSERT_TRUE(dropzone.send_line(R"({"id":9,"cmd":"echo"})"));
  EXPECT_EQ(dropzone.read_line(), R"({"id":9,"ok":"dropzone"})");

  host_->emit("state-updated", R"({"x":1})");
  EXPECT_EQ(main.read_line(), R"({"event":"state-updated","payload":{"x":1}})");
  EXPECT_EQ(dropzone.read_line(), R"({"event":"state-updated","payload":{"x":1}})");

  // An event to one window reaches that window alone; an unknown label reaches none.
  host_->emit_to("main", "mirror-frame", R"({"w":2})");
  host_->emit_to("nowhere", "mirror-frame", R"({"w":3})");
  host_->emit("state-updated", R"({"x":4})");
  EXPECT_EQ(main.read_line(), R"({"event":"mirror-frame","payload":{"w":2}})");
  EXPECT_EQ(main.read_line(), R"({"event":"state-updated","payload":{"x":4}})");
  EXPECT_EQ(dropzone.read_line(), R"({"event":"state-updated","payload":{"x":4}})");
}

TEST_F(HeadlessHostTest, LinesThatCannotBeServed) {
  start();
  HostClient early(socket());
  ASSERT_TRUE(early.send_line(R"({"id":4,"cmd":"echo"})"));  // no window named yet
  EXPECT_EQ(early.read_line(), R"({"id":4,"err":"a window line must come first"})");

  HostClient main(socket());
  ASSERT_TRUE(main.send_line(R"({"window":"main"})"));
  ASSERT_TRUE(main.send_line(R"({"id":5,"cmd":7})"));
  EXPECT_EQ(main.read_line(), R"({"id":5,"err":"invalid `cmd`: integer `7`"})");
  ASSERT_TRUE(main.send_line("not json"));  // ignored; the connection stays
  ASSERT_TRUE(main.send_line(R"({"id":6,"cmd":"echo"})"));
  EXPECT_EQ(main.read_line(), R"({"id":6,"ok":{}})");

  // One connection per window label: a second "main" is closed, the first one keeps working.
  HostClient second(socket());
  ASSERT_TRUE(second.send_line(R"({"window":"main"})"));
  EXPECT_TRUE(second.wait_closed());
  ASSERT_TRUE(main.send_line(R"({"id":7,"cmd":"echo"})"));
  EXPECT_EQ(main.read_line(), R"({"id":7,"ok":{}})");
}

TEST_F(HeadlessHostTest, OverlongLineClosesItsConnection) {
  start({.socket_path = {}, .max_line_bytes = 1024});
  HostClient main(socket());
  ASSERT_TRUE(main.send_line(R"({"window":"main"})"));
  main.send(std::string(4096, ' '));
  EXPECT_TRUE(main.wait_closed());
}

TEST_F(HeadlessHostTest, WindowsThatDoNotReadAreClosedByOneEmitAndTheHostGoesOn) {
  start({.socket_path = {}, .max_pending_bytes = 64 * 1024});
  {
    HostClient main(socket());
    HostClient dropzone(socket());
    ASSERT_TRUE(main.send_line(R"({"window":"main"})"));
    ASSERT_TRUE(dropzone.send_line(R"({"window":"dropzone"})"));
    for (HostClient* window : {&main, &dropzone}) {  // both are windows before the emit
      ASSERT_TRUE(window->send_line(R"({"id":1,"cmd":"echo"})"));
      ASSERT_TRUE(window->read_line());
    }
    // Neither reads: one event past the cap closes both while the emit walks the windows.
    host_->emit("state-updated", "\"" + std::string(1024 * 1024, 'x') + "\"");
    EXPECT_TRUE(main.wait_closed());
    EXPECT_TRUE(dropzone.wait_closed());
  }
  HostClient later(socket());
  ASSERT_TRUE(later.send_line(R"({"window":"main"})"));
  ASSERT_TRUE(later.send_line(R"({"id":2,"cmd":"echo"})"));
  EXPECT_EQ(later.read_line(), R"({"id":2,"ok":{}})");
  host_->emit("state-updated", "7");
  EXPECT_EQ(later.read_line(), R"({"event":"state-updated","payload":7})");
}

// Lines arrive however the socket cuts them: a burst split at every offset is served line by line, in
// order, and nothing after the line that closes the window is served.
TEST_F(HeadlessHostTest, ABurstSplitAnywhereIsServedInOrderUpToItsClose) {
  start();
  const std::string burst =
      "{\"window\":\"main\"}\n{\"id\":1,\"cmd\":\"echo\",\"args\":{\"a\":1}}\r\n\n"
      "{\"id\":2,\"cmd\":\"nope\"}\n{\"id\":3,\"cmd\":\"echo\"}\n{\"host\":\"close\"}\n"
      "{\"id\":4,\"cmd\":\"echo\"}\n";
  for (std::size_t cut = 0; cut <= burst.size(); ++cut) {
    HostClient main(socket());
    ASSERT_TRUE(main.send(burst.substr(0, cut)));
    std::this_thread::sleep_for(std::chrono::microseconds(200));  // most often two reads
    (void)main.send(burst.substr(cut));                           // fails once the first part held the close
    EXPECT_EQ(main.read_line(), R"({"id":1,"ok":{"a":1}})") << "cut at " << cut;
    EXPECT_EQ(main.read_line(), R"({"id":2,"err":"command nope not found"})") << "cut at " << cut;
    EXPECT_EQ(main.read_line(), R"({"id":3,"ok":{}})") << "cut at " << cut;
    EXPECT_FALSE(main.read_line()) << "cut at " << cut;  // closed, id 4 unanswered
  }
  std::lock_guard lock(hooks_.mutex);
  EXPECT_EQ(hooks_.closes.size(), burst.size() + 1);
}

TEST_F(HeadlessHostTest, HostLinesReachTheHooks) {
  start();
  HostClient main(socket());
  ASSERT_TRUE(main.send_line(R"({"window":"main"})"));
  ASSERT_TRUE(main.send_line(R"({"host":"tray","item":"quit"})"));
  ASSERT_TRUE(main.send_line(R"({"host":"drop","paths":["/a b","/c"]})"));
  ASSERT_TRUE(main.send_line(R"({"host":"show-main"})"));
  ASSERT_TRUE(main.send_line(R"({"host":"close"})"));
  EXPECT_TRUE(main.wait_closed());  // the hook let the close through: the window is destroyed
  std::lock_guard lock(hooks_.mutex);
  EXPECT_EQ(hooks_.tray_items, std::vector<std::string>{"quit"});
  EXPECT_EQ(hooks_.dropped, (std::vector<std::string>{"/a b", "/c"}));
  EXPECT_EQ(hooks_.closes, std::vector<std::string>{"main"});
  EXPECT_EQ(hooks_.setup_calls, 1);
}

TEST_F(HeadlessHostTest, ExitRequestsNeedTheHooksConsent) {
  start();
  {
    HostClient main(socket());
    ASSERT_TRUE(main.send_line(R"({"window":"main"})"));
    ASSERT_TRUE(main.send_line(R"({"id":1,"cmd":"echo"})"));
    ASSERT_TRUE(main.read_line());
  }                // the last window goes: an exit request, refused
  host_->exit(3);  // refused as well
  hv::testing::eventually([&] { return hooks_.exit_requests >= 2; }, std::chrono::seconds(2));
  EXPECT_EQ(hooks_.exit_requests, 2);
  // A window opened after both requests is served: the loop went on past them. It stays open, so that its
  // close asks nothing more.
  HostClient later(socket());
  ASSERT_TRUE(later.send_line(R"({"window":"main"})"));
  ASSERT_TRUE(later.send_line(R"({"id":2,"cmd":"echo"})"));
  EXPECT_EQ(later.read_line(), R"({"id":2,"ok":{}})");
  EXPECT_EQ(loop_.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  hooks_.allow_exit = true;
  host_->exit(3);
  ASSERT_EQ(loop_.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto code = loop_.get();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 3);
}

}  // namespace
}  // namespace hv::host
