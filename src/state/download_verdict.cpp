#include "state/download_verdict.h"

#include <algorithm>

namespace hv::state {
namespace {

using records::TransferStatus;
using Kind = DownloadEvent::Kind;

bool shown(RowStanding row) {
  return row == RowStanding::pending || row == RowStanding::running || row == RowStanding::ended;
}

bool final_status(TransferStatus status) {
  return status == TransferStatus::completed || status == TransferStatus::failed;
}

// The change, when the row is shown.
RowChange on_row(RowStanding row, RowChange change) {
  return shown(row) ? change : RowChange::none;
}

// Whether download `attempt` decides the row: the newest, begun after the last one that sent the whole file,
// and not reported on.
bool owns_row(const DownloadCounters& c, std::uint64_t attempt) {
  return attempt == c.downloads && attempt > c.delivered_through && attempt > c.reported_through;
}

// Whether the phone has reported on download `attempt` already.
bool reported(const DownloadCounters& c, std::uint64_t attempt) {
  return attempt <= c.reported_through;
}

// A new download restarts a row that an earlier one left; a pending row starts with its first step.
RowChange restart(RowStanding row) {
  return row == RowStanding::running || row == RowStanding::ended ? RowChange::restarted : RowChange::none;
}

DownloadVerdict judge_without_offer(RowStanding row, const DownloadEvent& event) {
  DownloadVerdict v;
  switch (event.kind) {
    case Kind::begins:
      v.row = restart(row);
      break;
    case Kind::download:
      v.row = on_row(row, RowChange::merged);
      break;
    case Kind::last_bytes:
    case Kind::delivered:
    case Kind::reopened:
      break;
    case Kind::phone:
      if (row == RowStanding::none) {
        v.report = PhoneReport::no_such_file;
      } else if (row == RowStanding::received) {
        v.report = PhoneReport::not_an_offer;
      } else if (!final_status(event.status)) {
        if (row == RowStanding::ended)
          v.report = PhoneReport::row_ended;
        else
          v.row = RowChange::merged;
      } else {
        v.row =
            event.status == TransferStatus::completed ? RowChange::merged_whole : RowChange::merged_doubted;
      }
      break;
  }
  return v;
}

void judge_own_report(DownloadCounters& c, RowStanding row, const DownloadEvent& event, DownloadVerdict& v) {
  if (final_status(event.status)) c.last_bytes_through = std::max(c.last_bytes_through, event.attempt);
  if (reported(c, event.attempt)) return;
  if (event.status == TransferStatus::completed) {
    // Whichever download ends so, the phone has every byte; a newer one may have failed first, and its
    // error is not this one's.
    c.delivered_through = c.downloads;
    v.row = on_row(row, RowChange::merged_whole);
  } else if (owns_row(c, event.attempt)) {
    v.row = on_row(row, RowChange::merged);
  }
}

void judge_phone_report(DownloadCounters& c, RowStanding row, const DownloadEvent& event,
                        DownloadVerdict& v) {
  if (!final_status(event.status)) {
    if (row == RowStanding::ended)
      v.report = PhoneReport::row_ended;
    else
      v.row = on_row(row, RowChange::merged);
    return;
  }
  if (c.downloads > c.last_bytes_through) {
    c.reported_through = std::max(c.reported_through, c.downloads - 1);
    v.report = PhoneReport::earlier_download;
    return;
  }
  c.reported_through = c.downloads;
  const bool completed = event.status == TransferStatus::completed;
  if (completed) c.delivered_through = c.downloads;
  c.completed_at = completed ? event.now_ms : 0;
  // Completed: the data link's own doubt (a phone that closed before our end) is answered. Failed: an
  // earlier check no longer holds.
  v.row = on_row(row, completed ? RowChange::merged_whole : RowChange::merged_doubted);
}

}  // namespace

DownloadVerdict judge_download(const std::optional<DownloadCounters>& counters, RowStanding row,
                               const DownloadEvent& event) {
  if (!counters) return judge_without_offer(row, event);
  DownloadVerdict v;
  v.counters = counters;
  DownloadCounters& c = *v.counters;
  switch (event.kind) {
    case Kind::begins:
      v.attempt = ++c.downloads;
      v.row = restart(row);
      break;
    case Kind::download:
      judge_own_report(c, row, event, v);
      break;
    case Kind::last_bytes:
      c.last_bytes_through = std::max(c.last_bytes_through, event.attempt);
      break;
    case Kind::delivered:
      if (!reported(c, event.attempt)) c.completed_at = event.now_ms;
      break;
    case Kind::reopened:
      if (owns_row(c, event.attempt)) c.completed_at = 0;
      break;
    case Kind::phone:
      judge_phone_report(c, row, event, v);
      break;
  }
  return v;
}

}  // namespace hv::state
