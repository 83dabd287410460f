#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "json/writer.h"
#include "records/json/snapshot_json.h"
#include "state/app_state.h"
#include "state/clipboard_history.h"
#include "state/outbox_wait.h"
#include "state/persist_config.h"
#include "state/persist_config_async.h"
#include "state/routing.h"
#include "state/transfers.h"
#include "support/fake_input_sharing.h"
#include "support/state_fixture.h"

namespace hv::state {
namespace {

namespace asio = boost::asio;
using records::TransferStatus;
using testing::TestState;

// The whole number after "name": in a compact JSON text; 0 when it has none.
std::uint64_t number_of(const std::string& payload, const std::string& name) {
  const std::string key = "\"" + name + "\":";
  const std::size_t at = payload.find(key);
  return at == std::string::npos ? 0 : std::stoull(payload.substr(at + key.size()));
}

// Many threads change, emit, send and save at once. Every save must see at least what the save before
// it saw, and everything must finish: no deadlock, no data race (this suite also runs under TSan).
TEST(StateConcurrency, MutatorsEmittersSendersAndSavesRunTogether) {
  constexpr int kSavers = 4;
  constexpr int kSavesEach = 40;
  constexpr int kAsyncSaves = 10;
  constexpr int kRounds = 300;

  TestState ts;
  ts.state.inner->write()->file_transfers = {
      {.file_id = "f1", .direction = "receive", .status = TransferStatus::transferring}};
  OutboxReceiver rx_a = ts.add_phone("a");
  OutboxReceiver rx_b = ts.add_phone("b", /*locked=*/true);
  hv::testing::FakeInputSharing input;

  asio::io_context io;
  asio::thread_pool blocking_pool(2);
  std::atomic<int> received{0};
  std::atomic<int> writers_ended{0};
  for (OutboxReceiver* rx : {&rx_a, &rx_b}) {
    asio::co_spawn(
        asio::make_strand(io),
        [rx, &received, &writers_ended]() -> asio::awaitable<void> {
          while (co_await receive_next(*rx)) ++received;
          ++writers_ended;
        },
        asio::detached);
  }
  asio::co_spawn(
      asio::make_strand(io),
      [&]() -> asio::awaitable<void> {
        for (int i = 0; i < kAsyncSaves; ++i) {
          ts.state.inner->write()->trusted_tokens["async-" + std::to_string(i)] = "token";
          co_await persist_config(ts.state, blocking_pool);
        }
      },
      asio::detached);
  std::vector<std::thread> io_threads;
  for (int i = 0; i < 2; ++i) io_threads.emplace_back([&io] { io.run(); });

  std::vector<std::thread> threads;
  for (int t = 0; t < kSavers; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kSavesEach; ++i) {
        ts.state.inner->write()->trusted_tokens["phone-" + std::to_string(t) + "-" + std::to_string(i)] =
            "token";
        persist_config_blocking(ts.state);
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      record_input_event(ts.state, "move " + std::to_string(i));
      set_capturing(ts.state, i % 2 == 0);
      update_transfer(
          ts.state,
          {.file_id = "f1", .bytes_transferred = std::uint64_t(i), .status = TransferStatus::transferring});
      refresh_tray_tooltip(ts.state);
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      std::string id = "clip-" + std::to_string(i % 60);
      add_clipboard_item(ts.state, {.id = id, .kind = "image", .hash = id}, std::string(1024, 'x'));
      (void)snapshot(ts.state);
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      send_to_target_phone(ts.state, protocol::Ping{.ts = i});
      broadcast_to_phones(ts.state, protocol::Pong{.ts = i}, "a");
      select_target_for_edge(ts.state, i % 2 ? ScreenEdge::right : ScreenEdge::left, true);
      sync_input_routing(ts.state, input);
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      OutboxReceiver rx_c = ts.add_phone("c");
      broadcast_to_phones(ts.state, protocol::Ping{.ts = i});
      ts.state.inner->write()->devices.erase("c");
    }
  });
  for (auto& t : threads) t.join();

  // Removing the phones ends their writers; then the run loops have nothing left.
  {
    auto in = ts.state.inner->write();
    in->devices.erase("a");
    in->devices.erase("b");
  }
  for (auto& t : io_threads) t.join();
  blocking_pool.join();
  EXPECT_EQ(writers_ended, 2);
  EXPECT_GT(received, 0);

  std::vector<std::size_t> sizes;
  for (const auto& write : ts.files->writes()) {
    if (write.target.filename() != "config.json") continue;
    auto saved = read_persisted_config(write.bytes);
    ASSERT_TRUE(saved) << saved.error();
    sizes.push_back(saved->trusted_tokens.size());
  }
  ASSERT_EQ(sizes.size(), std::size_t(kSavers * kSavesEach + kAsyncSaves));
  EXPECT_TRUE(std::is_sorted(sizes.begin(), sizes.end()));
  EXPECT_EQ(sizes.back(), std::size_t(kSavers * kSavesEach + kAsyncSaves));
  EXPECT_EQ(ts.state.inner->read()->clipboard_history.size(), 50u);
  EXPECT_GT(input.routing_count(), 0u);
}

// Events go out in the order of the snapshots they carry (one made stale by a newer one already sent may
// be left out). Each change counts one up under the state lock, so the counts the window sees never go
// down, and once every change is made the last event it got shows the final state.
TEST(StateConcurrency, StateUpdatesReachTheWindowInTheOrderOfTheirChanges) {
  constexpr int kThreads = 8;
  constexpr int kChanges = 1000;
  TestState ts;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&ts] {
      for (int i = 0; i < kChanges; ++i) {
        ++ts.state.inner->write()->input_diagnostics.events_sent;
        emit_state_updated(ts.state);
      }
    });
  }
  for (auto& t : threads) t.join();

  const std::vector<hv::testing::FakeShell::Event> events = ts.shell->events();
  ASSERT_FALSE(events.empty());
  std::uint64_t last_count = 0;
  std::uint64_t last_revision = 0;
  for (const auto& event : events) {
    ASSERT_EQ(event.name, "state-updated");
    const std::uint64_t count = number_of(event.payload, "eventsSent");
    const std::uint64_t revision = number_of(event.payload, "revision");
    ASSERT_GE(count, last_count) << "an older snapshot went out after a newer one";
    ASSERT_GT(revision, last_revision) << "the snapshots' order is not the order they went out in";
    last_count = count;
    last_revision = revision;
  }
  // The last one shows the state as it ended.
  records::AppStateSnapshot ended = snapshot(ts.state);
  ended.revision = last_revision;
  std::string latest;
  json::Writer w(latest);
  records::write_snapshot_json(w, ended);
  EXPECT_EQ(events.back().payload, latest);
}

// An event that sets one key of the snapshot is ordered with the snapshots by its revision, taken under the
// lock of its change: the page adopts whichever is newer, so among the events and the answers taken while
// the count runs up, a higher revision never shows a lower count.
TEST(StateConcurrency, EventsThatSetOneKeyAndSnapshotsShowTheStateInTheOrderOfTheirRevisions) {
  constexpr int kThreads = 4;
  constexpr int kEvents = 500;
  TestState ts;
  std::atomic<int> running{kThreads};
  std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;  // revision, count
  std::thread answers([&] {
    while (running > 0) {
      const records::AppStateSnapshot s = snapshot(ts.state);
      seen.emplace_back(s.revision, s.input_diagnostics.events_sent);
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEvents; ++i) record_input_event(ts.state, "click");
      --running;
    });
  }
  for (auto& t : threads) t.join();
  answers.join();

  const std::vector<hv::testing::FakeShell::Event> events = ts.shell->events();
  ASSERT_EQ(events.size(), std::size_t(kThreads * kEvents));
  for (const auto& event : events) {
    ASSERT_EQ(event.name, "input-diagnostics-updated");
    seen.emplace_back(number_of(event.payload, "revision"), number_of(event.payload, "eventsSent"));
  }
  std::sort(seen.begin(), seen.end());
  for (std::size_t i = 1; i < seen.size(); ++i) {
    ASSERT_LT(seen[i - 1].first, seen[i].first) << "two of them share a revision";
    ASSERT_LE(seen[i - 1].second, seen[i].second)
        << "revision " << seen[i].first << " shows " << seen[i].second << " events, an older one "
        << seen[i - 1].second;
  }
}

}  // namespace
}  // namespace hv::state
