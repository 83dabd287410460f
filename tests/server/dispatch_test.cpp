/*
 * Tests dispatch_phone_message by dispatching one WireMessage at a time as the phone "me", then
 * inspecting the shared server state, the fixture's fake clipboard, notifier, opener and injector,
 * and the two phones' outbox queues. The table test runs every step in order on a single fixture,
 * so each step inherits what earlier steps left behind: the clipboard hash "h1", notification
 * "k1", request id "req-1", the "s1" transfer row and its offer. Reordering or dropping a step
 * changes what later steps see. Each step is given the number of "state-updated" emissions counted
 * across its dispatch. Two separate tests cover an oversized clipboard image and an OTP purge
 * guarded by the clipboard's change sequence.
 */
#include "server/dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <functional>

#include "protocol/frame.h"
#include "state/outbox.h"
#include "state/transfers.h"
#include "support/eventually.h"
#include "support/server_fixture.h"

namespace hv::server {
namespace {

using namespace protocol;

// Two registered phones whose queues the test reads directly; dispatch runs on the fixture's io threads.
struct DispatchFixture {
  // Builds an outbox pair for each phone, keeps both receiving ends so checks can read them, and
  // registers the sending ends as devices "me" and "other". Dispatch always speaks as "me", so
  // anything forwarded to other phones lands in other_queue.
  DispatchFixture() {
    auto [me_tx, me_rx] = state::make_outbox();
    auto [other_tx, other_rx] = state::make_outbox();
    me_queue = std::make_unique<state::OutboxReceiver>(std::move(me_rx));
    other_queue = std::make_unique<state::OutboxReceiver>(std::move(other_rx));
    // The write guard is held until the constructor returns, so both devices are added under one
    // lock.
    auto inner = f.state.inner->write();
    inner->devices.insert_or_assign(
        "me", state::DeviceEntry{"c1", {.device_id = "me", .device_name = "Me"}, me_tx});
    inner->devices.insert_or_assign("other", state::DeviceEntry{"c2", {.device_id = "other"}, other_tx});
  }
  // Erases both entries in the body, which runs before members such as f are destroyed.
  ~DispatchFixture() {
    auto inner = f.state.inner->write();
    inner->devices.erase("me");
    inner->devices.erase("other");
  }

  // use_future plus get() blocks the test thread until the coroutine ends and rethrows any
  // exception it raised. Work that dispatch hands to other threads can still be running
  // afterwards, which is why several checks poll with eventually or call finish_blocking_work.
  void dispatch(WireMessage message) {
    // Each call passes "me" as the sender and reuses the same in_order queue.
    boost::asio::co_spawn(*f.io, dispatch_phone_message(*f.services, "me", *in_order, std::move(message)),
                          boost::asio::use_future)
        .get();
  }
  // Takes every frame already queued without waiting and parses its body. value() throws on a
  // frame that does not parse. Draining empties the queue, so a later drain sees only newer
  // frames.
  static std::vector<WireMessage> drain(state::OutboxReceiver& queue) {
    std::vector<WireMessage> out;
    while (auto frame = queue.try_receive()) out.push_back(read_wire_message(frame->body()).value());
    return out;
  }

  testing::ServerFixture f;
  // Members are initialised in declaration order, so f, and with it f.blocking, exists before this
  // queue is created.
  std::shared_ptr<SerialQueue> in_order = SerialQueue::create(f.blocking, "the test phone");
  std::unique_ptr<state::OutboxReceiver> me_queue;
  std::unique_ptr<state::OutboxReceiver> other_queue;
};

// before may be null and runs ahead of the dispatch. check runs after it and gets the event count
// for that dispatch only.
struct Step {
  const char* name;
  std::function<void(DispatchFixture&)> before;
  WireMessage message;
  std::function<void(DispatchFixture&, std::size_t events)> check;  // events: "state-updated" emitted
};

TEST(DispatchPhoneMessage, TableOfMessages) {
  const std::string text_5000(5000, 'a');
  // Captures the "server" logger so two later steps can look for their debug lines.
  testing::SharedLogCapture log("server");
  // An upload the PC refused for its hash: nothing was stored.
  const records::FileTransfer upload{.file_id = "u1\x1b",
                                     .direction = "receive",
                                     .bytes_transferred = 40,
                                     .total_bytes = 40,
                                     .status = records::TransferStatus::failed,
                                     .error = "Lỗi kiểm tra toàn vẹn SHA-256"};
  // Order matters throughout: steps restore flags they changed inside their own check, and later
  // steps read rows, ids and counts that earlier steps left.
  const Step steps[] = {
      {"ping answers this phone only", nullptr, Ping{42},
       [](DispatchFixture& d, std::size_t events) {
         auto mine = DispatchFixture::drain(*d.me_queue);
         ASSERT_EQ(mine.size(), 1u);
         // Pong echoes the ping's timestamp, 42.
         EXPECT_EQ(std::get<Pong>(mine[0]).ts, 42);
         EXPECT_TRUE(DispatchFixture::drain(*d.other_queue).empty());
         // A ping changes no state, so no event.
         EXPECT_EQ(events, 0u);
       }},
      {"clipboard text: own hash, clipboard, history, other phones", nullptr,
       ClipboardText{"id-1", "hello", "h1", 5, "Phone"},
       [](DispatchFixture& d, std::size_t) {
         {
           auto inner = d.f.state.inner->read();
           // "h1" stays recorded here. The next step relies on it being unchanged.
           EXPECT_EQ(inner->last_written_clipboard_hash, "h1");
           ASSERT_FALSE(inner->clipboard_history.empty());
           EXPECT_EQ(inner->clipboard_history[0].id, "id-1");
         }
         {
           std::lock_guard lock(d.f.clipboard.mutex);
           EXPECT_EQ(d.f.clipboard.writes.back(), "hello");
         }
         // The sending phone gets no echo; only "other" receives the text, unchanged.
         EXPECT_TRUE(DispatchFixture::drain(*d.me_queue).empty());
         auto others = DispatchFixture::drain(*d.other_queue);
         ASSERT_EQ(others.size(), 1u);
         EXPECT_EQ(std::get<ClipboardText>(others[0]), (ClipboardText{"id-1", "hello", "h1", 5, "Phone"}));
       }},
      {"clipboard text with sync off changes nothing",
       [](DispatchFixture& d) { d.f.state.inner->write()->clipboard_sync_enabled = false; },
       ClipboardText{"id-2", "x", "h2", 6, "Phone"},
       [](DispatchFixture& d, std::size_t events) {
         // The hash is still "h1" from the previous step, so the "h2" message was not applied.
         EXPECT_EQ(d.f.state.inner->read()->last_written_clipboard_hash, "h1");
         EXPECT_TRUE(DispatchFixture::drain(*d.other_queue).empty());
         EXPECT_EQ(events, 0u);
         // Sync is turned back on inside the check so every later step runs with it enabled.
         d.f.state.inner->write()->clipboard_sync_enabled = true;
       }},
      {"notification with an empty title shows the app name", nullptr,
       NotificationEvent{"k1", "Zalo", "vn.zalo", "", "hi", 1, false, false},
       [](DispatchFixture& d, std::size_t events) {
         // The notifier is reached off the dispatch path, so the check polls for it.
         EXPECT_TRUE(testing::eventually([&] {
           std::lock_guard lock(d.f.notifier.mutex);
           return !d.f.notifier.shown.empty();
         }));
         EXPECT_EQ(d.f.state.inner->read()->notifications.size(), 1u);
         std::lock_guard lock(d.f.notifier.mutex);
         // With an empty title, the app name "Zalo" is shown as the title.
         EXPECT_EQ(d.f.notifier.shown.back(), (std::pair<std::string, std::string>{"Zalo", "hi"}));
         EXPECT_EQ(events, 1u);
       }},
      {"removed notification only leaves the list", nullptr,
       NotificationEvent{"k1", "Zalo", "vn.zalo", "T", "hi", 1, false, true},
       [](DispatchFixture& d, std::size_t events) {
         // Same key "k1" with the last flag true removes the entry the previous step added, and
         // still emits one event.
         EXPECT_TRUE(d.f.state.inner->read()->notifications.empty());
         EXPECT_EQ(events, 1u);
       }},
      {"one-time code goes on the clipboard as a secret, and on the list", nullptr,
       OtpCode{"123456", "Bank", "code 123456", 9},
       [](DispatchFixture& d, std::size_t events) {
         // Copies the vector. The read guard is a temporary released at the end of this statement.
         const auto otps = d.f.state.inner->read()->otps;
         ASSERT_EQ(otps.size(), 1u);
         EXPECT_EQ(otps[0].code, "123456");
         {
           std::lock_guard lock(d.f.clipboard.mutex);
           EXPECT_EQ(d.f.clipboard.writes.back(), "123456");
           // Exactly one secret write so far: this is the first OTP in the table.
           EXPECT_EQ(d.f.clipboard.secret_writes, 1);
         }
         // The sequence recorded for the program's own write must equal the fake clipboard's
         // change count after that write. The purge test depends on this match.
         EXPECT_EQ(d.f.clipboard_access.own_write_sequence(), d.f.clipboard.change_count());
         EXPECT_TRUE(otps[0].copied);
         EXPECT_EQ(events, 1u);
         EXPECT_TRUE(testing::eventually([&] {
           std::lock_guard lock(d.f.notifier.mutex);
           return d.f.notifier.shown.back() ==
                  std::pair<std::string, std::string>{"Mã OTP: 123456 (Đã tự copy — tự xóa sau 60s)",
                                                      "Bank: code 123456"};
         }));
       }},
      {"a one-time code the clipboard refuses is listed, and no text says it was copied",
       [](DispatchFixture& d) {
         std::lock_guard lock(d.f.clipboard.mutex);
         // The refusal is set under the clipboard mutex, before dispatch, so the OTP write fails.
         d.f.clipboard.refusal = "The PC clipboard cannot be reached: no display is open";
       },
       OtpCode{"654321", "Bank", "code 654321", 9},
       [](DispatchFixture& d, std::size_t events) {
         {
           std::lock_guard lock(d.f.clipboard.mutex);
           // Cleared before any ASSERT, so an early return from this lambda cannot leave later
           // steps with a refusing clipboard.
           d.f.clipboard.refusal.reset();
         }
         const auto otps = d.f.state.inner->read()->otps;
         // Two codes are now listed, and the newer "654321" is at index 0, so the newest is first.
         ASSERT_EQ(otps.size(), 2u);
         EXPECT_EQ(otps[0].code, "654321");
         EXPECT_FALSE(otps[0].copied);
         EXPECT_EQ(events, 1u);
         EXPECT_TRUE(testing::eventually([&] {
           std::lock_guard lock(d.f.notifier.mutex);
           return !d.f.notifier.shown.empty() &&
                  d.f.notifier.shown.back() ==
                      std::pair<std::string, std::string>{"Mã OTP: 654321 (Chưa copy được vào Clipboard)",
                                                          "Bank: code 654321"};
         }));
       }},
      {"a code on a clipboard that lives only inside the program is not said to be copied",
       [](DispatchFixture& d) {
         // Swaps in process flags whose clipboard reach is records::ClipboardReach::program. The
         // next check restores the fixture's own flags.
         d.f.services->state.process =
             std::make_shared<state::ProcessFlags>(nullptr, records::ClipboardReach::program);
       },
       OtpCode{"135790", "Bank", "code 135790", 9},
       [](DispatchFixture& d, std::size_t events) {
         // Restored before the checks. The code counts as copied, yet the expected notification
         // title carries no copy note.
         d.f.services->state.process = d.f.state.process;
         EXPECT_TRUE(d.f.state.inner->read()->otps[0].copied);
         EXPECT_EQ(events, 1u);
         EXPECT_TRUE(testing::eventually([&] {
           std::lock_guard lock(d.f.notifier.mutex);
           return !d.f.notifier.shown.empty() &&
                  d.f.notifier.shown.back() ==
                      std::pair<std::string, std::string>{"Mã OTP: 135790", "Bank: code 135790"};
         }));
       }},
      {"open_url hands the trimmed link to the opener", nullptr, OpenUrl{"  https://example.com/x  "},
       [](DispatchFixture& d, std::size_t) {
         EXPECT_TRUE(testing::eventually([&] {
           std::lock_guard lock(d.f.opener.mutex);
           // The surrounding spaces are trimmed, and the opener runs asynchronously, so the check
           // polls.
           return d.f.opener.opened == std::vector<std::string>{"https://example.com/x"};
         }));
       }},
      {"open_url never opens a file address", nullptr, OpenUrl{"file:///etc/passwd"},
       [](DispatchFixture& d, std::size_t) {
         d.f.finish_blocking_work();  // the opening, had there been one, is done
         std::lock_guard lock(d.f.opener.mutex);
         // The one entry is the link opened by the previous step. The file address added none.
         EXPECT_EQ(d.f.opener.opened.size(), 1u);
       }},
      {"a listing for another request is dropped, test-req included",
       [](DispatchFixture& d) { d.f.state.inner->write()->pending_fs_request_id = "req-1"; },
       FsListResp{"test-req", "/sdcard", {}, std::nullopt},
       [](DispatchFixture& d, std::size_t events) {
         // The response's id "test-req" is not the pending "req-1", so the listing is dropped and
         // the path stays empty.
         EXPECT_EQ(d.f.state.inner->read()->remote_fs.current_path, "");
         EXPECT_EQ(events, 0u);
       }},
      {"the listing asked for is taken", nullptr, FsListResp{"req-1", "/sdcard", {}, std::nullopt},
       [](DispatchFixture& d, std::size_t events) {
         // "req-1" matches the id set by the previous step, so the listing is taken and emits one
         // event.
         EXPECT_EQ(d.f.state.inner->read()->remote_fs.current_path, "/sdcard");
         EXPECT_EQ(events, 1u);
       }},
      {"mirror stop from a phone that is not mirrored keeps the mirrored phone",
       [](DispatchFixture& d) {
         // Marks "other" as the mirrored phone while "me" sends the stop.
         auto inner = d.f.state.inner->write();
         inner->mirror_active = true;
         inner->mirror_device_id = "other";
       },
       MirrorControl{"stop", false},
       [](DispatchFixture& d, std::size_t) {
         auto inner = d.f.state.inner->read();
         // The expected result is an inactive mirror whose device id is still "other".
         EXPECT_FALSE(inner->mirror_active);
         EXPECT_EQ(inner->mirror_device_id, "other");
       }},
      {"a refused pointer move raises the flag with an event",
       [](DispatchFixture& d) { d.f.injector.accept = false; }, PcMouseMove{3.5f, -2.0f},
       [](DispatchFixture& d, std::size_t events) {
         // A refused move sets injection_failed on the process flags and emits one event.
         EXPECT_TRUE(d.f.state.process->injection_failed.load());
         EXPECT_EQ(events, 1u);
       }},
      {"a huge move is clamped before it reaches the injector",
       [](DispatchFixture& d) { d.f.injector.accept = true; }, PcMouseMove{3e38f, -3e38f},
       [](DispatchFixture& d, std::size_t events) {
         // 3e38 and -3e38 reach the injector as +kPhonePointerLimit and -kPhonePointerLimit. The
         // accepted call clears the flag left by the previous step.
         EXPECT_EQ(d.f.injector.calls.back().dx, kPhonePointerLimit);
         EXPECT_EQ(d.f.injector.calls.back().dy, -kPhonePointerLimit);
         EXPECT_FALSE(d.f.state.process->injection_failed.load());
         EXPECT_EQ(events, 1u);
       }},
      {"a move that is not finite sends nothing", nullptr,
       PcMouseMove{std::numeric_limits<float>::quiet_NaN(), 1.0f},
       [](DispatchFixture& d, std::size_t events) {
         // The only injector calls so far are the refused move and the clamped move. The NaN move
         // added none and emitted nothing.
         EXPECT_EQ(d.f.injector.calls.size(), 2u);
         EXPECT_EQ(events, 0u);
       }},
      {"a refused wheel step emits nothing", [](DispatchFixture& d) { d.f.injector.accept = false; },
       PcMouseScroll{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()},
       [](DispatchFixture& d, std::size_t events) {
         // Infinity is clamped to the limit and NaN becomes 0. Unlike a refused move, a refused
         // scroll emits no event.
         EXPECT_EQ(d.f.injector.calls.back().dx, kPhonePointerLimit);
         EXPECT_EQ(d.f.injector.calls.back().dy, 0.0f);
         EXPECT_EQ(events, 0u);
         // Acceptance is turned back on for the steps that follow.
         d.f.injector.accept = true;
       }},
      {"typing keeps the first 4096 characters", nullptr, PcTextInput{text_5000},
       [](DispatchFixture& d, std::size_t) {
         EXPECT_TRUE(testing::eventually([&] {
           std::lock_guard lock(d.f.injector.mutex);
           // 5000 characters arrive as 4096, and the fake records them with the "text " prefix.
           // The injection runs asynchronously, so the check polls.
           return d.f.injector.calls.back().what == "text " + std::string(4096, 'a');
         }));
       }},
      {"a refused macro raises the flag", [](DispatchFixture& d) { d.f.injector.accept = false; },
       PcMacro{"copy"},
       [](DispatchFixture& d, std::size_t) {
         // The macro runs off the dispatch path, so the flag is polled. Acceptance is restored
         // once it is seen.
         EXPECT_TRUE(testing::eventually([&] { return d.f.state.process->injection_failed.load(); }));
         d.f.injector.accept = true;
       }},
      {"a taken custom macro clears the flag", nullptr, PcCustomMacro{{"ctrl", "c"}},
       [](DispatchFixture& d, std::size_t) {
         // The flag raised by the previous step is cleared by an accepted custom macro.
         EXPECT_TRUE(testing::eventually([&] { return !d.f.state.process->injection_failed.load(); }));
       }},
      {"input_return hands the ratio back", nullptr, InputReturn{0.25f},
       [](DispatchFixture& d, std::size_t) { EXPECT_EQ(d.f.input.returns, std::vector<float>{0.25f}); }},
      {"a status repeating nothing new is quiet after the first", nullptr,
       DeviceStatus{80, true, "", {}, {}, {}, {}},
       [](DispatchFixture& d, std::size_t events) {
         // The battery level is stored on "me"'s device entry, with one event for the change.
         EXPECT_EQ(d.f.state.inner->read()->devices.find("me")->device.battery_level, 80);
         EXPECT_EQ(events, 1u);
       }},
      {"the same status again emits nothing", nullptr, DeviceStatus{80, true, "", {}, {}, {}, {}},
       [](DispatchFixture&, std::size_t events) { EXPECT_EQ(events, 0u); }},
      {"a running report moves its row without a snapshot",
       [](DispatchFixture& d) {
         // Replaces the whole transfer list with one outgoing row "s1" of 40 bytes. Later steps
         // read it at index 0 until another row is put in front.
         d.f.state.inner->write()->file_transfers = {
             {.file_id = "s1", .direction = "send", .total_bytes = 40}};
       },
       FileProgress{"t", "s1", 10, 40, "transferring", std::nullopt, std::nullopt},
       [](DispatchFixture& d, std::size_t events) {
         // A running report updates the status and byte count without emitting an event.
         const records::FileTransfer row = d.f.state.inner->read()->file_transfers.at(0);
         EXPECT_EQ(row.status, records::TransferStatus::transferring);
         EXPECT_EQ(row.bytes_transferred, 10u);
         EXPECT_FALSE(row.sha256_verified);
         EXPECT_EQ(events, 0u);
       }},
      {"a completed report verifies its row", nullptr,
       FileProgress{"t", "s1", 40, 40, "completed", "/sdcard/a", std::nullopt},
       [](DispatchFixture& d, std::size_t events) {
         const records::FileTransfer row = d.f.state.inner->read()->file_transfers.at(0);
         EXPECT_EQ(row.status, records::TransferStatus::completed);
         EXPECT_EQ(row.bytes_transferred, 40u);
         // Only a completed report sets sha256_verified, and it emits one event.
         EXPECT_TRUE(row.sha256_verified);
         EXPECT_EQ(events, 1u);
       }},
      {"a report whose status is no row status changes nothing", nullptr,
       FileProgress{"t", "s1", 7, 40, "Failed", std::nullopt, "disk full"},
       [](DispatchFixture& d, std::size_t events) {
         const records::FileTransfer row = d.f.state.inner->read()->file_transfers.at(0);
         EXPECT_EQ(row.status, records::TransferStatus::completed);
         EXPECT_EQ(row.bytes_transferred, 40u);
         EXPECT_EQ(row.error, std::nullopt);
         EXPECT_EQ(events, 0u);
       }},
      {"a completed report is final over the data link's doubt and ends the offer",
       [](DispatchFixture& d) {
         // Puts the row in a failed state with an error, and gives offer "s1" one download whose
         // last bytes were written.
         auto inner = d.f.state.inner->write();
         inner->file_transfers.at(0).status = records::TransferStatus::failed;
         inner->file_transfers.at(0).error = "Gửi tệp thất bại: Điện thoại chưa nhận hết tệp";
         inner->pending_offers["s1"].downloads = 1;
         inner->pending_offers["s1"].last_bytes_through = 1;  // the last bytes written
       },
       FileProgress{"t", "s1", 40, 40, "completed", "/sdcard/a", std::nullopt},
       [](DispatchFixture& d, std::size_t) {
         const auto inner = d.f.state.inner->read();
         const records::FileTransfer& row = inner->file_transfers.at(0);
         EXPECT_EQ(row.status, records::TransferStatus::completed);
         EXPECT_TRUE(row.sha256_verified);
         EXPECT_EQ(row.error, std::nullopt);
         // The completed report overrides the failure, sets completed_at to end the offer, and
         // records 1 in reported_through.
         EXPECT_NE(inner->pending_offers.at("s1").completed_at, 0);
         EXPECT_EQ(inner->pending_offers.at("s1").reported_through, 1u);
       }},
      {"a failed report fails the row and opens its offer again", nullptr,
       FileProgress{"t", "s1", 39, 40, "failed", std::nullopt, "Sai mã băm"},
       [](DispatchFixture& d, std::size_t) {
         const auto inner = d.f.state.inner->read();
         const records::FileTransfer& row = inner->file_transfers.at(0);
         EXPECT_EQ(row.status, records::TransferStatus::failed);
         EXPECT_EQ(row.error, "Sai mã băm");
         EXPECT_FALSE(row.sha256_verified);
         // A failed report sets completed_at back to 0, reopening the offer.
         EXPECT_EQ(inner->pending_offers.at("s1").completed_at, 0);
       }},
      {"a failed report without a cause gives the row one of its own", nullptr,
       FileProgress{"t", "s1", 39, 40, "failed", std::nullopt, std::nullopt},
       [](DispatchFixture& d, std::size_t) {
         // A missing cause is replaced by a fixed error text of the dispatcher's own.
         EXPECT_EQ(d.f.state.inner->read()->file_transfers.at(0).error, "Điện thoại báo lỗi khi nhận tệp");
       }},
      {"so does one whose cause is empty",
       [](DispatchFixture& d) { d.f.state.inner->write()->file_transfers.at(0).error = "Sai mã băm"; },
       FileProgress{"t", "s1", 39, 40, "failed", std::nullopt, ""},
       [](DispatchFixture& d, std::size_t) {
         EXPECT_EQ(d.f.state.inner->read()->file_transfers.at(0).error, "Điện thoại báo lỗi khi nhận tệp");
       }},
      {"a completed report", nullptr,
       FileProgress{"t", "s1", 40, 40, "completed", std::nullopt, std::nullopt},
       [](DispatchFixture& d, std::size_t) {
         // Makes the row completed again, as the next step needs.
         EXPECT_EQ(d.f.state.inner->read()->file_transfers.at(0).status, records::TransferStatus::completed);
       }},
      {"then a late running one: the row stays completed", nullptr,
       FileProgress{"t", "s1", 33, 40, "transferring", std::nullopt, std::nullopt},
       [&log](DispatchFixture& d, std::size_t events) {
         const records::FileTransfer row = d.f.state.inner->read()->file_transfers.at(0);
         EXPECT_EQ(row.status, records::TransferStatus::completed);
         EXPECT_EQ(row.bytes_transferred, 40u);
         EXPECT_TRUE(row.sha256_verified);
         EXPECT_EQ(events, 0u);
         // The late running report is logged at debug and leaves the row untouched.
         EXPECT_TRUE(log.has_line_containing("debug File progress 'transferring' for 's1' ignored"));
       }},
      {"a final report while a newer download still sends speaks of an earlier one",
       [](DispatchFixture& d) { EXPECT_EQ(state::begin_download(d.f.state, "s1", 0).attempt, 2u); },
       FileProgress{"t", "s1", 40, 40, "failed", std::nullopt, "Sai mã băm"},
       [](DispatchFixture& d, std::size_t events) {
         const auto inner = d.f.state.inner->read();
         const records::FileTransfer& row = inner->file_transfers.at(0);
         // The row shows transferring after begin_download, with no error, and reported_through
         // stays at 1.
         EXPECT_EQ(row.status, records::TransferStatus::transferring);
         EXPECT_EQ(row.error, std::nullopt);
         EXPECT_EQ(inner->pending_offers.at("s1").reported_through, 1u);
         EXPECT_EQ(events, 0u);
       }},
      {"once that download writes the last bytes, the report judges it",
       [](DispatchFixture& d) { state::sending_last_bytes(d.f.state, "s1", 2); },
       FileProgress{"t", "s1", 40, 40, "failed", std::nullopt, "Sai mã băm"},
       [](DispatchFixture& d, std::size_t events) {
         const auto inner = d.f.state.inner->read();
         EXPECT_EQ(inner->file_transfers.at(0).status, records::TransferStatus::failed);
         EXPECT_EQ(inner->file_transfers.at(0).error, "Sai mã băm");
         // reported_through advances to 2, and the offer stays open because completed_at is 0.
         EXPECT_EQ(inner->pending_offers.at("s1").reported_through, 2u);
         EXPECT_EQ(inner->pending_offers.at("s1").completed_at, 0);
         EXPECT_EQ(events, 1u);
       }},
      {"a download that failed before its last bytes has ended: the report that follows judges it",
       [](DispatchFixture& d) {
         // Attempt 3 begins and is at once marked failed by update_download before its last bytes
         // are written.
         EXPECT_EQ(state::begin_download(d.f.state, "s1", 0).attempt, 3u);
         state::update_download(d.f.state, 3,
                                {.file_id = "s1",
                                 .bytes_transferred = 0,
                                 .status = records::TransferStatus::failed,
                                 .error = "Gửi tệp thất bại: Điện thoại chưa nhận hết tệp"});
       },
       FileProgress{"t", "s1", 12, 40, "failed", std::nullopt, "Bộ nhớ đầy"},
       [](DispatchFixture& d, std::size_t events) {
         const auto inner = d.f.state.inner->read();
         EXPECT_EQ(inner->file_transfers.at(0).status, records::TransferStatus::failed);
         // The phone's report still applies to attempt 3: its error and its 12 bytes replace what
         // update_download set.
         EXPECT_EQ(inner->file_transfers.at(0).error, "Bộ nhớ đầy");
         EXPECT_EQ(inner->file_transfers.at(0).bytes_transferred, 12u);
         EXPECT_EQ(inner->pending_offers.at("s1").reported_through, 3u);
         EXPECT_EQ(events, 1u);
       }},
      {"a report on a file the phone sent changes nothing: the PC judged it",
       [&upload](DispatchFixture& d) {
         auto inner = d.f.state.inner->write();
         // Puts the phone-to-PC upload at index 0, ahead of the "s1" row.
         inner->file_transfers.insert(inner->file_transfers.begin(), upload);
       },
       FileProgress{"t", "u1\x1b", 40, 40, "completed", "/sdcard/u", std::nullopt},
       [&upload, &log](DispatchFixture& d, std::size_t events) {
         // The upload row is unchanged. The logged id shows the escape byte written as \x1b.
         EXPECT_EQ(d.f.state.inner->read()->file_transfers.at(0), upload);
         EXPECT_EQ(events, 0u);
         EXPECT_TRUE(log.has_line_containing(
             "debug File progress 'completed' for 'u1\\x1b' ignored: the file came from the phone"));
       }},
      {"a file the phone sent under an offer's id leaves the report to the offer's row",
       [&upload](DispatchFixture& d) {
         // A receive row with the same id "s1" is put at index 0.
         records::FileTransfer same_id = upload;
         same_id.file_id = "s1";
         auto inner = d.f.state.inner->write();
         inner->file_transfers.insert(inner->file_transfers.begin(), same_id);
       },
       FileProgress{"t", "s1", 40, 40, "completed", "/sdcard/a", std::nullopt},
       [&upload](DispatchFixture& d, std::size_t events) {
         const auto inner = d.f.state.inner->read();
         records::FileTransfer same_id = upload;
         same_id.file_id = "s1";
         // The receive row is unchanged. The report is applied to the send row found by direction.
         EXPECT_EQ(inner->file_transfers.at(0), same_id);
         const auto sent =
             std::ranges::find(inner->file_transfers, "send", &records::FileTransfer::direction);
         ASSERT_NE(sent, inner->file_transfers.end());
         EXPECT_EQ(sent->file_id, "s1");
         EXPECT_EQ(sent->status, records::TransferStatus::completed);
         EXPECT_TRUE(sent->sha256_verified);
         EXPECT_EQ(sent->error, std::nullopt);
         EXPECT_EQ(events, 1u);
       }},
  };
  // One fixture serves all steps, which is what lets their state carry over.
  DispatchFixture d;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.before) step.before(d);
    // Counted after before has run, so events caused by setup are not charged to the step.
    const auto before = d.f.shell->count("state-updated");
    d.dispatch(step.message);
    step.check(d, d.f.shell->count("state-updated") - before);
  }
}

TEST(DispatchPhoneMessage, OversizedImageIsNeverDecodedAndStillReachesTheOtherPhone) {
  DispatchFixture d;
  // A PNG header declaring 20000 x 20000 pixels.
  const std::string png_head =
      "iVBORw0KGgoAAAANSUhEUgAATiAAAE4gCAYAAAAAAAAA";  // signature, IHDR, 20000 x 20000
  // The message's width and height fields are 1 and 1, while the base64 preview carries the
  // header.
  d.dispatch(ClipboardImage{"img", "image/png", png_head, 1, 1, "hash", 3, "Phone"});
  // The history entry appears asynchronously, so the check polls.
  EXPECT_TRUE(testing::eventually([&] { return !d.f.state.inner->read()->clipboard_history.empty(); }));
  {
    auto inner = d.f.state.inner->read();
    EXPECT_EQ(inner->clipboard_history[0].image_preview_base64, png_head);  // the given text, unchanged
    EXPECT_EQ(inner->last_written_clipboard_hash, "hash");
  }
  std::lock_guard lock(d.f.clipboard.mutex);
  // No image was written to the clipboard.
  EXPECT_EQ(d.f.clipboard.images, 0);
}

TEST(DispatchPhoneMessage, PurgeClearsOnlyAnUnchangedClipboard) {
  // Runs twice: once with the clipboard untouched, once with a copy made between the purge's read
  // and its clear.
  for (const bool copied_meanwhile : {false, true}) {
    SCOPED_TRACE(copied_meanwhile);
    DispatchFixture d;
    // Both purge delays are set to zero, so the purge follows the OTP at once.
    d.f.services->min_otp_purge_secs = 0;
    d.f.state.inner->write()->otp_purge_secs = 0;
    // The user copies the same text again between the purge's read and its clear: a newer sequence.
    d.f.clipboard.copy_after_read = copied_meanwhile;
    d.dispatch(OtpCode{"777777", "Bank", "m", 1});
    // The purge removes the code from the list in both cases. Only the clipboard clear depends on
    // the change sequence.
    EXPECT_TRUE(testing::eventually([&] { return d.f.state.inner->read()->otps.empty(); }));
    std::lock_guard lock(d.f.clipboard.mutex);
    // The clear happens only when the clipboard's sequence still matches the program's own write.
    EXPECT_EQ(d.f.clipboard.clears, copied_meanwhile ? 0 : 1);
  }
}

}  // namespace
}  // namespace hv::server
