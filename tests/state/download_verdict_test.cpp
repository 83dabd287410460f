// The verdict on an offer's downloads and the phone's reports, against a story of what happened: each
// download's life in the order the download code goes through it, and the phone's reports at any moment. The
// story keeps what each download did, not counters, and says from that alone what the row must do.

#include "state/download_verdict.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace hv::state {
namespace {

using records::TransferStatus;
using Kind = DownloadEvent::Kind;

// Where a download is in its life.
enum class Phase {
  sending,          // the bytes before the file's last ones
  last_bytes,       // it has begun to write the file's last bytes
  ended_completed,  // its connection ended delivered
  ended_failed,
  done,  // the offer was told of its end (delivered, or opened again)
};

struct Download {
  Phase phase = Phase::sending;
  bool reported = false;   // the phone's final report judged it
  bool overtaken = false;  // the whole file reached the phone after it began
};

// What the PC and the phone did so far, and what that must have left.
struct Story {
  std::vector<Download> downloads;
  RowStanding row = RowStanding::pending;
  std::int64_t completed_at = 0;  // when the offer last counted as delivered; 0: open

  // Whether download `a` (numbered from 1) speaks for the row: the newest, the whole file not since
  // delivered, and not judged by the phone.
  bool speaks(std::uint64_t a) const {
    const Download& d = downloads[a - 1];
    return a == downloads.size() && !d.overtaken && !d.reported;
  }
  // The phone cannot hold the whole file while the newest download still sends the bytes before its last.
  bool newest_still_sending() const { return !downloads.empty() && downloads.back().phase == Phase::sending; }
  void deliver() {
    for (Download& d : downloads) d.overtaken = true;
  }
};

const char* name_of(TransferStatus status) {
  switch (status) {
    case TransferStatus::pending:
      return "pending";
    case TransferStatus::transferring:
      return "transferring";
    case TransferStatus::completed:
      return "completed";
    case TransferStatus::failed:
      return "failed";
  }
  return "?";
}

const char* name_of(RowStanding row) {
  switch (row) {
    case RowStanding::none:
      return "not shown";
    case RowStanding::received:
      return "of a file the phone sent";
    case RowStanding::pending:
      return "pending";
    case RowStanding::running:
      return "running";
    case RowStanding::ended:
      return "ended";
  }
  return "?";
}

const char* name_of(RowChange change) {
  switch (change) {
    case RowChange::none:
      return "none";
    case RowChange::restarted:
      return "restarted";
    case RowChange::merged:
      return "merged";
    case RowChange::merged_whole:
      return "merged whole";
    case RowChange::merged_doubted:
      return "merged doubted";
  }
  return "?";
}

const char* name_of(PhoneReport report) {
  switch (report) {
    case PhoneReport::applied:
      return "applied";
    case PhoneReport::not_an_offer:
      return "not an offer";
    case PhoneReport::no_such_file:
      return "no such file";
    case PhoneReport::row_ended:
      return "row ended";
    case PhoneReport::earlier_download:
      return "earlier download";
  }
  return "?";
}

std::string name_of(const DownloadEvent& e) {
  switch (e.kind) {
    case Kind::begins:
      return "a download begins";
    case Kind::download:
      return fmt::format("download {} says {}", e.attempt, name_of(e.status));
    case Kind::last_bytes:
      return fmt::format("download {} writes the last bytes", e.attempt);
    case Kind::delivered:
      return fmt::format("download {} delivered", e.attempt);
    case Kind::reopened:
      return fmt::format("download {} opens the offer again", e.attempt);
    case Kind::phone:
      return fmt::format("the phone reports {}", name_of(e.status));
  }
  return "?";
}

// What the story says the verdict must be.
struct Expected {
  RowChange row = RowChange::none;
  PhoneReport report = PhoneReport::applied;
  std::uint64_t attempt = 0;
};

bool shown(RowStanding row) {
  return row == RowStanding::pending || row == RowStanding::running || row == RowStanding::ended;
}

RowChange if_shown(const Story& s, RowChange change) {
  return shown(s.row) ? change : RowChange::none;
}

// Tells the story on by one event and gives what it must do to the row.
Expected tell(Story& s, const DownloadEvent& e) {
  Expected x;
  Download* d = e.attempt > 0 ? &s.downloads[e.attempt - 1] : nullptr;
  switch (e.kind) {
    case Kind::begins:
      s.downloads.push_back({});
      x.attempt = s.downloads.size();
      // A row that an earlier download left starts over; a pending row starts with its first step.
      if (s.row == RowStanding::running || s.row == RowStanding::ended) x.row = RowChange::restarted;
      break;
    case Kind::download:
      if (e.status == TransferStatus::transferring) {
        if (s.speaks(e.attempt)) x.row = if_shown(s, RowChange::merged);
      } else if (e.status == TransferStatus::failed) {
        if (s.speaks(e.attempt)) x.row = if_shown(s, RowChange::merged);
        d->phase = Phase::ended_failed;
      } else {
        // The phone has every byte, whichever download brought them, unless it has said otherwise of this
        // one.
        if (!d->reported) {
          x.row = if_shown(s, RowChange::merged_whole);
          s.deliver();
        }
        d->phase = Phase::ended_completed;
      }
      break;
    case Kind::last_bytes:
      d->phase = Phase::last_bytes;
      break;
    case Kind::delivered:
      if (!d->reported) s.completed_at = e.now_ms;
      d->phase = Phase::done;
      break;
    case Kind::reopened:
      if (s.speaks(e.attempt)) s.completed_at = 0;
      d->phase = Phase::done;
      break;
    case Kind::phone:
      if (e.status == TransferStatus::pending || e.status == TransferStatus::transferring) {
        if (s.row == RowStanding::ended)
          x.report = PhoneReport::row_ended;
        else
          x.row = if_shown(s, RowChange::merged);
      } else if (s.newest_still_sending()) {
        // Of a download before the newest: the newest decides by its own end.
        x.report = PhoneReport::earlier_download;
        for (std::size_t i = 0; i + 1 < s.downloads.size(); ++i) s.downloads[i].reported = true;
      } else {
        for (Download& each : s.downloads) each.reported = true;
        if (e.status == TransferStatus::completed) {
          s.deliver();
          s.completed_at = e.now_ms;
          x.row = if_shown(s, RowChange::merged_whole);
        } else {
          s.completed_at = 0;
          x.row = if_shown(s, RowChange::merged_doubted);
        }
      }
      break;
  }
  return x;
}

// The row after a change, carrying the update's status.
RowStanding after(RowStanding row, RowChange change, TransferStatus status) {
  switch (change) {
    case RowChange::none:
      return row;
    case RowChange::restarted:
      return RowStanding::running;
    case RowChange::merged:
    case RowChange::merged_whole:
    case RowChange::merged_doubted:
      break;
  }
  switch (status) {
    case TransferStatus::pending:
      return RowStanding::pending;
    case TransferStatus::transferring:
      return RowStanding::running;
    case TransferStatus::completed:
    case TransferStatus::failed:
      return RowStanding::ended;
  }
  return row;
}

// What can happen next: a new download (up to `max_downloads`), each download's next step in its life, and
// any report of the phone.
std::vector<DownloadEvent> next_events(const Story& s, std::size_t max_downloads) {
  std::vector<DownloadEvent> events;
  if (s.downloads.size() < max_downloads) events.push_back({.kind = Kind::begins});
  for (std::uint64_t a = 1; a <= s.downloads.size(); ++a) {
    const auto own = [&](TransferStatus status) {
      events.push_back({.kind = Kind::download, .attempt = a, .status = status});
    };
    switch (s.downloads[a - 1].phase) {
      case Phase::sending:
        own(TransferStatus::transferring);
        events.push_back({.kind = Kind::last_bytes, .attempt = a});
        own(TransferStatus::failed);
        break;
      case Phase::last_bytes:
        own(TransferStatus::transferring);
        own(TransferStatus::completed);
        own(TransferStatus::failed);
        break;
      case Phase::ended_completed:
        events.push_back({.kind = Kind::delivered, .attempt = a});
        break;
      case Phase::ended_failed:
        events.push_back({.kind = Kind::reopened, .attempt = a});
        break;
      case Phase::done:
        break;
    }
  }
  for (TransferStatus status : {TransferStatus::pending, TransferStatus::transferring,
                                TransferStatus::completed, TransferStatus::failed})
    events.push_back({.kind = Kind::phone, .status = status});
  return events;
}

// A reached state, the story's and the counters', to visit each once. The times only matter as set or not:
// both sides are compared at every step.
std::vector<std::uint64_t> key_of(const Story& s, const DownloadCounters& c) {
  std::vector<std::uint64_t> key{static_cast<std::uint64_t>(s.row),
                                 s.completed_at != 0,
                                 c.downloads,
                                 c.delivered_through,
                                 c.reported_through,
                                 c.last_bytes_through,
                                 c.completed_at != 0};
  for (const Download& d : s.downloads) {
    key.push_back(static_cast<std::uint64_t>(d.phase));
    key.push_back(d.reported);
    key.push_back(d.overtaken);
  }
  return key;
}

// Every state that up to three downloads of one offer and the phone's reports can reach, from a row that
// waits, one that is not shown and one of a file the phone sent under the same id (and with the row pushed
// out of the list while it waits or runs), and every event that can happen in it: the verdict does to the
// row what the story says, numbers the downloads, and records when the offer counts as delivered.
TEST(DownloadVerdict, EveryStateOfUpToThreeDownloadsMovesTheRowAsTheStorySays) {
  struct Visit {
    Story story;
    DownloadCounters counters;
    std::vector<std::string> path;
  };
  std::set<std::pair<RowChange, PhoneReport>> judged;
  std::size_t states = 0;
  int failures = 0;
  std::int64_t clock = 0;
  for (RowStanding start : {RowStanding::pending, RowStanding::none, RowStanding::received}) {
    std::deque<Visit> queue{{Story{.downloads = {}, .row = start}, DownloadCounters{}, {}}};
    std::set<std::vector<std::uint64_t>> seen{key_of(queue.front().story, queue.front().counters)};
    while (!queue.empty() && failures < 10) {
      const Visit visit = std::move(queue.front());
      queue.pop_front();
      ++states;
      // Newer rows push a row that still waits or runs out of the list; its offer stays.
      if (visit.story.row == RowStanding::pending || visit.story.row == RowStanding::running) {
        Visit pushed = visit;
        pushed.story.row = RowStanding::none;
        pushed.path.push_back("the row leaves the list");
        if (seen.insert(key_of(pushed.story, pushed.counters)).second) queue.push_back(std::move(pushed));
      }
      for (DownloadEvent event : next_events(visit.story, 3)) {
        event.now_ms = ++clock;
        Visit next = visit;
        next.path.push_back(name_of(event));
        const Expected expected = tell(next.story, event);
        const DownloadVerdict verdict = judge_download(visit.counters, visit.story.row, event);
        ASSERT_TRUE(verdict.counters.has_value());
        next.counters = *verdict.counters;
        const bool right = verdict.row == expected.row && verdict.report == expected.report &&
                           verdict.attempt == expected.attempt &&
                           next.counters.completed_at == next.story.completed_at;
        if (!right) {
          ++failures;
          ADD_FAILURE() << fmt::format(
              "from a row {} through: {}\n  row change {} (story: {}), report {} (story: {}), attempt {} "
              "(story: {}), delivered at {} (story: {})",
              name_of(start), fmt::join(next.path, ", "), name_of(verdict.row), name_of(expected.row),
              name_of(verdict.report), name_of(expected.report), verdict.attempt, expected.attempt,
              next.counters.completed_at, next.story.completed_at);
          continue;
        }
        judged.insert({verdict.row, verdict.report});
        next.story.row = after(visit.story.row, verdict.row, event.status);
        if (seen.insert(key_of(next.story, next.counters)).second) queue.push_back(std::move(next));
      }
    }
  }
  // The walk reached every kind of verdict an offer can give.
  for (auto pair : {std::pair{RowChange::none, PhoneReport::applied},
                    {RowChange::restarted, PhoneReport::applied},
                    {RowChange::merged, PhoneReport::applied},
                    {RowChange::merged_whole, PhoneReport::applied},
                    {RowChange::merged_doubted, PhoneReport::applied},
                    {RowChange::none, PhoneReport::row_ended},
                    {RowChange::none, PhoneReport::earlier_download}})
    EXPECT_TRUE(judged.contains(pair)) << name_of(pair.first) << ", " << name_of(pair.second);
  EXPECT_GT(states, 1000u);
}

// Once the offer is gone (too old, or its row cleared), its row, while shown, follows every update, and a
// report under an id the PC offered nothing under changes nothing.
TEST(DownloadVerdict, WithoutAnOfferTheRowFollowsItsUpdates) {
  using R = RowStanding;
  using C = RowChange;
  using P = PhoneReport;
  struct Case {
    RowStanding row;
    DownloadEvent event;
    RowChange change;
    PhoneReport report;
  };
  const auto own = [](TransferStatus status) {
    return DownloadEvent{.kind = Kind::download, .attempt = 0, .status = status};
  };
  const auto phone = [](TransferStatus status) {
    return DownloadEvent{.kind = Kind::phone, .status = status};
  };
  const Case cases[] = {
      {R::running, {.kind = Kind::begins}, C::restarted, P::applied},
      {R::ended, {.kind = Kind::begins}, C::restarted, P::applied},
      {R::pending, {.kind = Kind::begins}, C::none, P::applied},
      {R::none, {.kind = Kind::begins}, C::none, P::applied},
      {R::running, own(TransferStatus::transferring), C::merged, P::applied},
      {R::running, own(TransferStatus::completed), C::merged, P::applied},
      {R::ended, own(TransferStatus::failed), C::merged, P::applied},
      {R::none, own(TransferStatus::failed), C::none, P::applied},
      {R::running, {.kind = Kind::last_bytes}, C::none, P::applied},
      {R::ended, {.kind = Kind::delivered, .now_ms = 5}, C::none, P::applied},
      {R::ended, {.kind = Kind::reopened}, C::none, P::applied},
      {R::pending, phone(TransferStatus::pending), C::merged, P::applied},
      {R::running, phone(TransferStatus::transferring), C::merged, P::applied},
      {R::ended, phone(TransferStatus::transferring), C::none, P::row_ended},
      {R::ended, phone(TransferStatus::completed), C::merged_whole, P::applied},
      {R::running, phone(TransferStatus::failed), C::merged_doubted, P::applied},
      {R::none, phone(TransferStatus::completed), C::none, P::no_such_file},
      {R::received, phone(TransferStatus::completed), C::none, P::not_an_offer},
      {R::received, phone(TransferStatus::transferring), C::none, P::not_an_offer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("a row {}, {}", name_of(c.row), name_of(c.event)));
    const DownloadVerdict verdict = judge_download(std::nullopt, c.row, c.event);
    EXPECT_EQ(verdict.row, c.change);
    EXPECT_EQ(verdict.report, c.report);
    EXPECT_EQ(verdict.counters, std::nullopt);
    EXPECT_EQ(verdict.attempt, 0u);
  }
}

}  // namespace
}  // namespace hv::state
