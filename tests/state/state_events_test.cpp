/*
 * Exercises the state module's mutators and what they announce. Each test builds a TestState,
 * changes state through the public calls or directly through `inner->write()`, then compares what
 * the fake shell recorded (event names, payloads, tooltips) with snapshots taken afterwards.
 * Expected payloads are rebuilt with the same record writers the program uses, so the tests pin
 * which event is sent and with which revision, not the JSON layout. A revision is taken by every
 * emitted event and by every `snapshot` call. That is why several checks derive an event's
 * revision from a later snapshot's revision minus one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "json/writer.h"
#include "records/json/file_transfer_json.h"
#include "records/json/input_config_json.h"
#include "records/json/snapshot_json.h"
#include "state/app_state.h"
#include "state/clipboard_history.h"
#include "state/lock_discipline.h"
#include "state/persist_config.h"
#include "state/persisted_config.h"
#include "state/transfers.h"
#include "support/state_fixture.h"

namespace hv::state {
namespace {

using records::TransferStatus;
using testing::TestState;

// Serializes any record through the `write_value` overload found for its type, so whole snapshots
// can be compared as text.
template <class Record>
std::string json_of(const Record& record) {
  std::string out;
  json::Writer w(out);
  using json::write_value;
  write_value(w, record);
  return out;
}

TEST(StateEvents, NothingIsEmittedBeforeTheShellIsStored) {
  // The second argument keeps the shell out of the state, so `app_handle` stays empty until it is
  // stored below.
  TestState ts({}, /*shell_started=*/false);
  // The write guard is a temporary released at the end of this statement; the mutators below take
  // the same lock, and retaking it while held aborts (see LockDiscipline).
  ts.state.inner->write()->file_transfers.push_back(
      {.file_id = "f1", .direction = "receive", .status = TransferStatus::pending});

  set_capturing(ts.state, true);
  record_input_event(ts.state, "click");
  update_transfer(ts.state,
                  {.file_id = "f1", .bytes_transferred = 5, .status = TransferStatus::transferring});
  set_usb_status(ts.state, {.adb_found = true});
  refresh_tray_tooltip(ts.state);
  emit_state_updated(ts.state);

  // Without a stored shell, every mutator above still changes state (checked next) but sends
  // nothing and sets no tooltip.
  EXPECT_TRUE(ts.shell->events().empty());
  EXPECT_TRUE(ts.shell->tooltips().empty());
  records::AppStateSnapshot s = snapshot(ts.state);
  EXPECT_TRUE(s.is_capturing);
  EXPECT_EQ(s.input_diagnostics.events_sent, 1u);
  EXPECT_EQ(s.file_transfers.at(0).bytes_transferred, 5u);
  EXPECT_TRUE(s.usb_status.adb_found);

  // Once stored, the same call emits, also when the value does not change.
  ts.state.inner->write()->app_handle = ts.shell;
  set_capturing(ts.state, true);
  auto events = ts.shell->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "state-updated");
  records::AppStateSnapshot now = snapshot(ts.state);
  // Guards the decrement below: the revision is unsigned, and the state-updated payload is the
  // whole snapshot one revision earlier.
  ASSERT_GT(now.revision, 1u);
  now.revision -= 1;  // the event's snapshot was taken just before this one
  EXPECT_EQ(events[0].payload, json_of(now));
}

// An event that sets one key of the snapshot carries the revision of its change: a snapshot taken before
// the change has a lower one, a snapshot taken after a higher one, so the page can tell which is newer.
// Each way a running transfer's row moves (an upload's step, a download's, the phone's report) numbers its
// event.
TEST(StateEvents, AnEventThatSetsOneKeyCarriesTheRevisionOfItsChange) {
  // The default fixture has the shell stored, so every emit is recorded.
  TestState ts;
  {
    auto inner = ts.state.inner->write();
    inner->file_transfers = {{.file_id = "f1", .direction = "receive", .status = TransferStatus::pending},
                             {.file_id = "f2", .direction = "send", .status = TransferStatus::pending}};
    // An offer under `f2` lets `begin_download` start a download of it, and gives the attempt
    // number `update_download` must present.
    OutgoingFile offer;
    offer.size = 10;
    inner->pending_offers["f2"] = std::move(offer);
  }
  const std::uint64_t attempt = begin_download(ts.state, "f2", 0).attempt;
  const std::uint64_t before = snapshot(ts.state).revision;
  update_transfer(ts.state,
                  {.file_id = "f1", .bytes_transferred = 5, .status = TransferStatus::transferring});
  const records::AppStateSnapshot after_upload_step = snapshot(ts.state);
  update_download(ts.state, attempt,
                  {.file_id = "f2", .bytes_transferred = 4, .status = TransferStatus::transferring});
  const records::AppStateSnapshot after_download_step = snapshot(ts.state);
  // A phone's report on the offer's row also emits transfers-updated, numbered like the other two
  // transfer moves.
  EXPECT_EQ(
      apply_phone_report(
          ts.state, {.file_id = "f2", .bytes_transferred = 3, .status = TransferStatus::transferring}, 1),
      PhoneReport::applied);
  record_input_event(ts.state, "click");
  set_input_hooks(ts.state, true, false, false);
  const records::AppStateSnapshot after = snapshot(ts.state);

  const auto events = ts.shell->events();
  // Three transfer moves, then the input event and the hook change; snapshots send nothing but
  // still take revisions.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].name, "transfers-updated");
  EXPECT_EQ(events[0].payload, records::write_transfers_event(after_upload_step.file_transfers, before + 1));
  EXPECT_EQ(events[1].name, "transfers-updated");
  EXPECT_EQ(events[1].payload,
            records::write_transfers_event(after_download_step.file_transfers, before + 3));
  EXPECT_EQ(events[2].name, "transfers-updated");
  EXPECT_EQ(events[2].payload, records::write_transfers_event(after.file_transfers, before + 5));
  EXPECT_EQ(events[3].name, "input-diagnostics-updated");
  EXPECT_EQ(events[3].payload,
            records::write_input_diagnostics_event({.events_sent = 1, .last_event = "click"}, before + 6));
  EXPECT_EQ(events[4].name, "input-diagnostics-updated");
  EXPECT_EQ(events[4].payload, records::write_input_diagnostics_event(after.input_diagnostics, before + 7));
  // With `before` = R: upload step R+1, snapshot R+2, download step R+3, snapshot R+4, phone
  // report R+5, input event R+6, hook change R+7, this snapshot R+8.
  EXPECT_EQ(after.revision, before + 8);
}

// Each of these three unrelated mutators sends exactly one full state-updated.
TEST(StateEvents, EachMutatorEmitsOneStateUpdate) {
  TestState ts;
  set_capturing(ts.state, false);
  set_usb_status(ts.state, {.adb_found = true, .devices = {"serial1"}, .message = "ok"});
  set_clipboard_files_detected(ts.state, {"/tmp/a.txt", "/tmp/b.txt"});
  EXPECT_EQ(ts.shell->event_names(),
            (std::vector<std::string>{"state-updated", "state-updated", "state-updated"}));
  records::AppStateSnapshot s = snapshot(ts.state);
  EXPECT_EQ(s.usb_status.devices, std::vector<std::string>{"serial1"});
  EXPECT_EQ(s.clipboard_files_detected, (std::vector<std::string>{"/tmp/a.txt", "/tmp/b.txt"}));
}

// Counts whose diagnostics reach the front end when every event is a pointer move.
TEST(InputEventThrottle, ThirtyMovesShowCountsOneToFiveTwelveAndTwentyFour) {
  TestState ts;
  std::vector<std::uint64_t> shown;
  for (int i = 1; i <= 30; ++i) {
    record_input_event(ts.state, "move " + std::to_string(i));
    auto events = ts.shell->events();
    // A call sends at most one event, so the list growing past `shown` means this count reached
    // the front end.
    if (events.size() > shown.size()) shown.push_back(i);
  }
  EXPECT_EQ(shown, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 12, 24}));
  auto last = ts.shell->events().back();
  EXPECT_EQ(last.name, "input-diagnostics-updated");
  // A count left unshown takes no revision: the snapshot taken now has the next one after the last event's.
  const records::AppStateSnapshot now = snapshot(ts.state);
  EXPECT_EQ(last.payload, records::write_input_diagnostics_event({.events_sent = 24, .last_event = "move 24"},
                                                                 now.revision - 1));
  EXPECT_EQ(now.input_diagnostics.events_sent, 30u);
}

TEST(InputEventThrottle, OnlyMovesPastTheFifthAreThinnedOut) {
  struct Case {
    std::uint64_t count_before;
    std::string text;
    bool shown;
  };
  // `count_before` is written straight into `events_sent`; the call makes it one higher. As these
  // cases show, any text containing "move", compared byte for byte, is thinned out past the fifth
  // event, except at counts like 12 and 24.
  const Case cases[] = {
      {6, "click left", true},  // count 7, not a move
      {6, "mov", true},         // shorter than "move": not a move
      {6, "Move", true},        // bytes compared exactly
      {6, "pad move 1,2", false}, {6, "move", false}, {23, "pad move", true},  // count 24
      {11, "move", true},                                                      // count 12
      {4, "move", true},                                                       // count 5
      {5, "move", false},                                                      // count 6
  };
  for (const Case& c : cases) {
    TestState ts;
    ts.state.inner->write()->input_diagnostics.events_sent = c.count_before;
    record_input_event(ts.state, c.text);
    EXPECT_EQ(ts.shell->events().size(), c.shown ? 1u : 0u) << c.count_before << " " << c.text;
    // The last event's text is stored even when its diagnostics are not sent.
    EXPECT_EQ(snapshot(ts.state).input_diagnostics.last_event, c.text);
  }
}

// The cases show the merge rule: bytes always come from the report, a speed replaces the old one
// only when above zero, an error only when non-empty, and `verified` sets `sha256_verified`.
// Running reports send transfers-updated, finished ones state-updated.
TEST(UpdateTransfer, MergesTheReportIntoItsRow) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    TransferUpdate update;
    records::FileTransfer expected;
    const char* event;
  };
  const records::FileTransfer before{.file_id = "f1",
                                     .direction = "receive",
                                     .local_path = "/old",
                                     .bytes_transferred = 10,
                                     .speed_mbps = 2.5f,
                                     .status = TransferStatus::pending,
                                     .error = "earlier error"};
  // Copies `before` and applies one case's changes, so each expected row lists only what differs
  // from it.
  auto row = [&](auto change) {
    records::FileTransfer r = before;
    change(r);
    return r;
  };
  const Case cases[] = {
      {"running step keeps the speed at 0",
       {.file_id = "f1", .bytes_transferred = 50, .speed_mbps = 0.0f, .status = TransferStatus::transferring},
       row([](auto& r) {
         r.bytes_transferred = 50;
         r.status = TransferStatus::transferring;
       }),
       "transfers-updated"},
      {"negative and NaN speeds keep the speed",
       {.file_id = "f1", .bytes_transferred = 60, .speed_mbps = nan, .status = TransferStatus::transferring},
       row([](auto& r) {
         r.bytes_transferred = 60;
         r.status = TransferStatus::transferring;
       }),
       "transfers-updated"},
      {"completion sets speed, path and verification",
       {.file_id = "f1",
        .bytes_transferred = 100,
        .speed_mbps = 3.0f,
        .status = TransferStatus::completed,
        .local_path = "/new",
        .verified = true},
       row([](auto& r) {
         r.bytes_transferred = 100;
         r.speed_mbps = 3.0f;
         r.status = TransferStatus::completed;
         r.local_path = "/new", r.sha256_verified = true;
       }),
       "state-updated"},
      {"a report without an error keeps the earlier one",
       {.file_id = "f1", .bytes_transferred = 7, .speed_mbps = -1.0f, .status = TransferStatus::failed},
       row([](auto& r) {
         r.bytes_transferred = 7;
         r.status = TransferStatus::failed;
       }),
       "state-updated"},
      {"a new error replaces the earlier one",
       {.file_id = "f1", .status = TransferStatus::failed, .error = "Nhận tệp thất bại: x"},
       row([](auto& r) {
         // The report leaves bytes at their default 0, and that 0 replaces the earlier 10.
         r.bytes_transferred = 0;
         r.status = TransferStatus::failed;
         r.error = "Nhận tệp thất bại: x";
       }),
       "state-updated"},
      {"an unknown file id changes nothing and still emits",
       {.file_id = "zz",
        .bytes_transferred = 1,
        .speed_mbps = 9.0f,
        .status = TransferStatus::completed,
        .verified = true},
       before,
       "state-updated"},
  };
  for (const Case& c : cases) {
    TestState ts;
    // Each case starts from a fresh state holding only `before`, so one case's merge cannot leak
    // into the next.
    ts.state.inner->write()->file_transfers = {before};
    update_transfer(ts.state, c.update);
    const records::AppStateSnapshot now = snapshot(ts.state);
    const auto& rows = now.file_transfers;
    ASSERT_EQ(rows.size(), 1u) << c.name;
    EXPECT_EQ(rows[0], c.expected) << c.name;
    auto events = ts.shell->events();
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(events[0].name, c.event) << c.name;
    // Only transfers-updated carries the row list with its own revision; state-updated carries the
    // whole snapshot.
    if (events[0].name == "transfers-updated") {
      // The event's revision was taken just before this snapshot's.
      EXPECT_EQ(events[0].payload, records::write_transfers_event(rows, now.revision - 1)) << c.name;
    }
  }
}

TEST(UpdateTransfer, VerificationIsNeverClearedByALaterReport) {
  TestState ts;
  ts.state.inner->write()->file_transfers = {
      {.file_id = "f1", .direction = "receive", .status = TransferStatus::transferring}};
  update_transfer(ts.state, {.file_id = "f1", .status = TransferStatus::transferring, .verified = true});
  // The second report's `verified = false` does not clear the flag set by the first.
  update_transfer(ts.state, {.file_id = "f1", .status = TransferStatus::completed, .verified = false});
  EXPECT_TRUE(snapshot(ts.state).file_transfers.at(0).sha256_verified);
}

// A download row that leaves the list finished takes its offer with it, whether the user clears it or newer
// rows push it out: nothing on the screen would show its download. A row still pending or running keeps its
// offer (a folder of more files than the list keeps is still fetched whole).
TEST(TransferRows, AFinishedDownloadRowTakesItsOfferWithIt) {
  OutgoingFile offer;
  offer.created_at = 1;
  // Adds a row and an offer under the same id, the way an offered file appears in the list.
  auto offered = [&offer](TestState& ts, const std::string& id, TransferStatus status,
                          const char* direction) {
    auto inner = ts.state.inner->write();
    inner->file_transfers.push_back({.file_id = id, .direction = direction, .status = status});
    inner->pending_offers[id] = offer;
  };
  // Offer keys sorted, so the checks do not depend on the map's order.
  auto offer_ids = [](TestState& ts) {
    std::vector<std::string> ids;
    for (const auto& [id, offer] : ts.state.inner->read()->pending_offers) ids.push_back(id);
    std::ranges::sort(ids);
    return ids;
  };

  TestState cleared;
  offered(cleared, "done", TransferStatus::completed, "send");
  offered(cleared, "failed", TransferStatus::failed, "send");
  offered(cleared, "running", TransferStatus::transferring, "send");
  offered(cleared, "waiting", TransferStatus::pending, "send");
  // A finished receive row takes no offer with it, even when an offer sits under its id; only send
  // rows own offers.
  offered(cleared, "received", TransferStatus::completed, "receive");  // a phone's id, not the PC's offer
  clear_finished_transfers(cleared.state);
  EXPECT_EQ(offer_ids(cleared), (std::vector<std::string>{"received", "running", "waiting"}));

  TestState pushed;
  // Fills the list to its cap: `kMaxTransferRows - 2` finished rows, then old-done and
  // old-waiting.
  for (std::size_t i = 0; i < kMaxTransferRows - 2; ++i)
    offered(pushed, "row" + std::to_string(i), TransferStatus::completed, "send");
  offered(pushed, "old-done", TransferStatus::completed, "send");
  offered(pushed, "old-waiting", TransferStatus::pending, "send");
  // `put_transfer_row` adds a receive row with no offer; `add_offers` adds the offer and its send
  // row together.
  put_transfer_row(pushed.state, {.file_id = "new-1", .direction = "receive"});
  add_offers(pushed.state, {{"new-2", offer}}, {{.file_id = "new-2", .direction = "send"}}, {});
  const auto ids = offer_ids(pushed);
  // Every rowN offer survives, so the two rows pushed out are old-done and old-waiting, the last
  // two added. Only the finished one loses its offer.
  EXPECT_EQ(std::ranges::count(ids, "old-done"), 0);
  EXPECT_EQ(std::ranges::count(ids, "old-waiting"), 1);
  EXPECT_EQ(std::ranges::count(ids, "new-2"), 1);
  EXPECT_EQ(ids.size(), kMaxTransferRows);  // the 98 rows kept, the waiting one and the new one
  EXPECT_EQ(snapshot(pushed.state).file_transfers.size(), kMaxTransferRows);
}

// A row is known by its direction and its id: a phone may send a file under the id of one the PC offered it.
// The upload's row is a row of its own, its steps move only it, and the offer's download and the phone's
// report of it move only the offer's row.
TEST(TransferRows, AnUploadUnderAnOffersIdKeepsARowOfItsOwn) {
  TestState ts;
  {
    auto inner = ts.state.inner->write();
    // The offer has been delivered once: one download, completed at 5.
    inner->file_transfers = {{.file_id = "x",
                              .direction = "send",
                              .bytes_transferred = 1'048'576,
                              .total_bytes = 1'048'576,
                              .status = TransferStatus::completed}};
    OutgoingFile offer;
    offer.size = 1'048'576;
    offer.downloads = 1;
    offer.delivered_through = 1;
    offer.last_bytes_through = 1;
    offer.completed_at = 5;
    inner->pending_offers["x"] = offer;
  }
  // Finds the first row with the given direction, or an empty row when there is none.
  const auto row = [&](const char* direction) {
    const auto rows = snapshot(ts.state).file_transfers;
    const auto it = std::ranges::find(rows, direction, &records::FileTransfer::direction);
    return it == rows.end() ? records::FileTransfer{} : *it;
  };
  const records::FileTransfer delivered = row("send");

  // Same id, other direction: a second row beside the send row, not a change to it.
  put_transfer_row(ts.state, {.file_id = "x", .direction = "receive", .total_bytes = 2'097'152});
  // An upload's report moves only the receive row; the send row stays equal to `delivered`.
  update_transfer(ts.state,
                  {.file_id = "x", .bytes_transferred = 2'097'152, .status = TransferStatus::completed});
  EXPECT_EQ(snapshot(ts.state).file_transfers.size(), 2u);
  EXPECT_EQ(row("send"), delivered);
  EXPECT_EQ(row("receive").bytes_transferred, 2'097'152u);
  EXPECT_EQ(row("receive").status, TransferStatus::completed);
  // The next upload under that id takes the upload's row.
  put_transfer_row(ts.state, {.file_id = "x", .direction = "receive", .total_bytes = 3});
  EXPECT_EQ(snapshot(ts.state).file_transfers.size(), 2u);
  EXPECT_EQ(row("receive").total_bytes, 3u);
  EXPECT_EQ(row("send"), delivered);

  // A phone report judges the offer, so it moves only the send row and leaves the upload's row
  // pending.
  EXPECT_EQ(
      apply_phone_report(
          ts.state,
          {.file_id = "x", .bytes_transferred = 9, .status = TransferStatus::failed, .error = "Sai mã băm"},
          7),
      PhoneReport::applied);
  EXPECT_EQ(row("send").status, TransferStatus::failed);
  EXPECT_EQ(row("send").error, "Sai mã băm");
  EXPECT_EQ(row("receive").status, TransferStatus::pending);

  const DownloadStart begun = begin_download(ts.state, "x", 0);
  // The offer already had one download, so this is attempt 2. The finished send row is reset for
  // it, which `row_reset` reports.
  EXPECT_EQ(begun.attempt, 2u);
  EXPECT_TRUE(begun.row_reset);
  update_download(ts.state, begun.attempt,
                  {.file_id = "x", .bytes_transferred = 4, .status = TransferStatus::transferring});
  EXPECT_EQ(row("send").bytes_transferred, 4u);
  EXPECT_EQ(row("receive").bytes_transferred, 0u);
  EXPECT_EQ(row("receive").total_bytes, 3u);

  // With the offer's row gone from the list, the report still judges the offer, and the upload's row stays.
  ts.state.inner->write()->file_transfers.pop_back();
  sending_last_bytes(ts.state, "x", 2);
  EXPECT_EQ(apply_phone_report(ts.state, {.file_id = "x", .status = TransferStatus::completed}, 9),
            PhoneReport::applied);
  // The report's last argument becomes the offer's completion time even though no send row is left
  // to move.
  EXPECT_EQ(ts.state.inner->read()->pending_offers.at("x").completed_at, 9);
  EXPECT_EQ(row("receive").total_bytes, 3u);
  EXPECT_EQ(row("receive").status, TransferStatus::pending);
}

TEST(TrayTooltip, FollowsTheFirstPhone) {
  struct Case {
    const char* name;
    std::vector<records::ConnectedDevice> phones;
    std::string tooltip;
  };
  // The tooltip shows the first phone's name, then its battery only when known, plus a charging
  // mark when charging; with no phone it shows a waiting text.
  const Case cases[] = {
      {"no phone", {}, "main-tray: Halvorantis - Đang chờ điện thoại..."},
      {"charging",
       {{.device_id = "p", .device_name = "Pixel", .battery_level = 80, .is_charging = true}},
       "main-tray: Halvorantis • Pixel • Pin 80% ⚡"},
      {"not charging",
       {{.device_id = "p", .device_name = "Pixel", .battery_level = 80, .is_charging = false}},
       "main-tray: Halvorantis • Pixel • Pin 80%"},
      {"battery unknown",
       {{.device_id = "p", .device_name = "Pixel", .is_charging = true}},
       "main-tray: Halvorantis • Pixel"},
      {"two phones: the first registered",
       {{.device_id = "b", .device_name = "Galaxy", .battery_level = 5},
        {.device_id = "a", .device_name = "Pixel"}},
       "main-tray: Halvorantis • Galaxy • Pin 5%"},
  };
  for (const Case& c : cases) {
    TestState ts;
    for (const auto& phone : c.phones) {
      DeviceEntry entry;
      entry.device = phone;
      // `b` is registered before `a`, and the tooltip follows `b`: phones keep registration order,
      // not id order.
      ts.state.inner->write()->devices.insert_or_assign(phone.device_id, std::move(entry));
    }
    refresh_tray_tooltip(ts.state);
    EXPECT_EQ(ts.shell->tooltips(), std::vector<std::string>{c.tooltip}) << c.name;
    // A tooltip refresh sends no event.
    EXPECT_TRUE(ts.shell->events().empty()) << c.name;
  }
}

TEST(Snapshot, ShowsProcessValuesAndNoRefreshToken) {
  int probes = 0;
  TestState ts;
  // The probe counts its calls, so the test can see how often the snapshot asks whether the
  // process is elevated.
  ts.process = std::make_shared<ProcessFlags>([&probes] {
    ++probes;
    return true;
  });
  ts.state.process = ts.process;
  {
    auto in = ts.state.inner->write();
    in->device_name = "desk";
    in->local_ip = "192.168.1.7";
    in->pin = "012345";
    in->google_account = records::GoogleAccount{.sub = "s",
                                                .email = "e@x",
                                                .name = "N",
                                                .account_tag = "0123456789abcdef",
                                                .refresh_token = "secret"};
  }
  ts.add_phone("second");
  ts.add_phone("first");

  records::AppStateSnapshot s = snapshot(ts.state);
  EXPECT_TRUE(s.is_elevated);
  EXPECT_FALSE(s.uipi_blocked);
  // A refused injection marks input as blocked and reports a change; snapshots taken after show
  // it.
  ASSERT_TRUE(note_injection_result(ts.state, false));
  EXPECT_TRUE(snapshot(ts.state).uipi_blocked);
  // Two snapshots, one probe: the elevation answer is asked once and then reused.
  EXPECT_EQ(probes, 1);

  ASSERT_TRUE(s.google_account);
  EXPECT_EQ(s.google_account->account_tag, "0123456789abcdef");
  // The account's tag reaches the snapshot, but its refresh token appears nowhere in the
  // serialized text.
  EXPECT_EQ(json_of(s).find("secret"), std::string::npos);
  ASSERT_EQ(s.connected_devices.size(), 2u);
  // Phones are listed in the order they were added, not sorted by id.
  EXPECT_EQ(s.connected_devices[0].device_id, "second");
  EXPECT_EQ(s.pairing.control_port, 45871);
  EXPECT_EQ(s.pairing.qr_payload,
            R"({"v":1,"ip":"192.168.1.7","port":45871,"pin":"012345","name":"desk","fp":")" +
                std::string(64, 'a') + R"("})");
  // These last values are the defaults a fresh TestState carries.
  EXPECT_EQ(s.otp_purge_secs, 60u);
  EXPECT_TRUE(s.mirror_content_visible);
}

// A snapshot is taken under the state lock for every change: it shares the pictures' previews with the
// history rather than copying them. The state's event carries them beside its text, which leaves them out
// (null, the key in its place); put back, they are whole, as they are in the settings file.
TEST(Snapshot, SharesThePreviewsOfTheHistoryAndWritesThemWhole) {
  TestState ts;
  // A large preview makes a copy costly; the check below asserts the snapshot shares the history's
  // buffer instead of copying it.
  const std::string preview(200'000, 'Q');
  add_clipboard_item(
      ts.state, {.id = "pic", .kind = "image", .image_preview_base64 = preview, .hash = "h", .pinned = true});

  const records::AppStateSnapshot s = snapshot(ts.state);
  ASSERT_EQ(s.clipboard_history.size(), 1u);
  EXPECT_EQ(s.clipboard_history[0].image_preview_base64->shared(),
            ts.state.inner->read()->clipboard_history[0].image_preview_base64->shared());
  const std::string member = R"("imagePreviewBase64":")" + preview + '"';
  const auto events = ts.shell->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].payload.find(member), std::string::npos);
  // The bare text leaves the preview out, writing null with the key kept in place; the full
  // payload and `previews` carry it whole.
  EXPECT_EQ(events[0].bare.find(preview), std::string::npos);
  EXPECT_NE(events[0].bare.find(R"("kind":"image","text":null,"imagePreviewBase64":null,)"),
            std::string::npos)
      << events[0].bare;
  ASSERT_TRUE(events[0].previews);
  ASSERT_EQ(events[0].previews->size(), 1u);
  EXPECT_EQ(events[0].previews->at(0).base64, s.clipboard_history[0].image_preview_base64->shared());
  std::string file;
  // The settings file writes the preview in full, in its spaced layout.
  write_persisted_config_json(persisted_config_of(*ts.state.inner->read()), file);
  EXPECT_NE(file.find(R"("imagePreviewBase64": ")" + preview + '"'), std::string::npos);
}

TEST(NoteInjectionResult, KeepsTheLastKnownOutcomeAndAnswersWhetherItChanged) {
  TestState ts;
  struct Step {
    std::optional<bool> taken;  // empty: the injector could not tell
    bool changed;
    bool blocked;
  };
  // Empty answers keep the known outcome and report no change; a refusal then an acceptance each
  // change it once, and repeats change nothing.
  const Step steps[] = {
      {std::nullopt, false, false}, {false, true, true}, {false, false, true},
      {std::nullopt, false, true},  {true, true, false}, {true, false, false},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(note_injection_result(ts.state, steps[i].taken), steps[i].changed);
    EXPECT_EQ(snapshot(ts.state).uipi_blocked, steps[i].blocked);
  }
  // The caller announces the change, so this call itself sends nothing.
  EXPECT_TRUE(ts.shell->events().empty());  // the caller announces the change
}

// The clipboard's reach changes once: a reachable clipboard whose display goes away becomes unreachable, and
// the windows are sent the state that shows it; nothing else changes it.
TEST(NoteClipboardLost, OnlyAReachableClipboardBecomesUnreachableOnceAndTheWindowsAreTold) {
  using records::ClipboardReach;
  struct Case {
    ClipboardReach reach;
    bool changed;
    ClipboardReach after;
  };
  for (const Case& c : {Case{ClipboardReach::system, true, ClipboardReach::unreachable},
                        Case{ClipboardReach::unreachable, false, ClipboardReach::unreachable},
                        Case{ClipboardReach::program, false, ClipboardReach::program}}) {
    SCOPED_TRACE(records::clipboard_reach_name(c.reach));
    TestState ts;
    // An empty probe with each starting reach; only the reach matters to `note_clipboard_lost`.
    ts.state.process = std::make_shared<ProcessFlags>(std::function<bool()>{}, c.reach);
    EXPECT_EQ(note_clipboard_lost(ts.state), c.changed);
    // A second loss never reports a change, whatever the starting reach.
    EXPECT_FALSE(note_clipboard_lost(ts.state));
    EXPECT_EQ(snapshot(ts.state).clipboard_reach, c.after);
    const auto events = ts.shell->events();
    ASSERT_EQ(events.size(), c.changed ? 1u : 0u);
    if (c.changed) {
      EXPECT_EQ(events[0].name, "state-updated");
      EXPECT_NE(events[0].payload.find(R"("clipboardReach":"unreachable")"), std::string::npos);
    }
  }
}

TEST(LockDiscipline, CallingOutWhileHoldingTheStateLockAborts) {
  // Without the checks these calls would not abort, so the test is skipped rather than failing.
  if (!kLockChecks) GTEST_SKIP() << "the checks are compiled into debug builds only";
  // The threadsafe style runs each death statement in a fresh process, as gtest recommends when
  // threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TestState ts;
  EXPECT_DEATH(
      {
        auto guard = ts.state.inner->read();
        persist_config_blocking(ts.state);
      },
      "a settings save while this thread holds the state lock");
  EXPECT_DEATH(
      {
        auto guard = ts.state.inner->write();
        expect_state_lock_free("an event emit");
      },
      "an event emit while this thread holds the state lock");
  // Taking the state lock again on the thread that holds it is caught too, not left to deadlock.
  EXPECT_DEATH(
      {
        auto guard = ts.state.inner->read();
        set_capturing(ts.state, true);
      },
      "the state lock taken again by the thread that holds it");
}

}  // namespace
}  // namespace hv::state
