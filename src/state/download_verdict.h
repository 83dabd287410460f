#pragma once

// What an offer's downloads, and the phone's own reports of the file, do to the offer's row: judged from the
// offer's counters, the row's standing and the event alone (`judge_download`), as a download's ending is
// judged from what its connection met. The transfer list applies the verdict under the state lock.
//
// A phone that was cut off asks again, at times before the PC has seen the cut, so one offer can have several
// downloads at once, ending in any order; and the phone's report names the file, not the download. The
// counters keep what tells which of them speaks for the row:
// - a download that sent the whole file leaves the row completed whatever the others do, since the phone
//   has every byte; until a newer one begins, the ends of those begun before it change nothing;
// - otherwise only the newest download moves the row;
// - the phone's final report ("completed", "failed") judges the newest download once that one has begun to
//   write the file's last bytes or has ended, since the phone cannot hold the whole file before; until then
//   it speaks of an earlier download, and changes nothing. The downloads it judged are then reported on:
//   their own ends no longer change the row or the offer;
// - a running report ("pending", "transferring") never moves a row that is completed or failed: only a new
//   download does.
// - the offer counts as delivered (`completed_at`, after which it is served only for a while) once a download
//   sent the whole file, unless the phone had reported on that download, and once the phone reports the file
//   completed; the phone's "failed", and the failure of the download that owns the row, open it again.

#include <cstdint>
#include <optional>

#include "records/file_transfer.h"

namespace hv::state {

// An offer's record of its downloads (part of `OutgoingFile`).
struct DownloadCounters {
  // When a download last sent the whole file (now_millis); 0 while none has. The phone may still have been
  // cut off before it read the last bytes, so the offer stays open to a resume for a while.
  std::int64_t completed_at = 0;
  // The downloads begun, a phone that was cut off asking again before the PC saw the cut; the newest one
  // owns the row.
  std::uint64_t downloads = 0;
  // How many downloads had begun when one last sent the whole file. The phone has every byte whichever of
  // those others fail, so their ends no longer change the row; one begun later (the phone asking again)
  // owns it as usual.
  std::uint64_t delivered_through = 0;
  // The downloads the phone has reported on: those begun when it last reported the file completed or failed,
  // but for a newest one still sending its bytes then. Its report is final: the data links of those
  // downloads no longer change the row or the offer.
  std::uint64_t reported_through = 0;
  // The newest download that has begun to write the file's last bytes to its connection, or has ended. The
  // phone cannot hold the whole file before: while a newer one still sends, a final report of the phone
  // speaks of an earlier download.
  std::uint64_t last_bytes_through = 0;

  bool operator==(const DownloadCounters&) const = default;
};

// Where the offer's row stands in the transfer list (the row of the file the PC sent under that id).
enum class RowStanding {
  none,      // not in the list
  received,  // not in the list, but the row of a file the phone sent has the id
  pending,
  running,  // "transferring"
  ended,    // "completed" or "failed"
};

// What happened to the offer.
struct DownloadEvent {
  enum class Kind {
    begins,      // a download of it begins; it takes the next number
    download,    // download `attempt` tells its progress or its end (`status`)
    last_bytes,  // download `attempt` begins to write the file's last bytes
    delivered,   // download `attempt`, which ended "completed", sent the whole file at `now_ms`
    reopened,    // download `attempt` failed after one before it had sent the whole file
    phone,       // the phone's own report of the file (`status`), at `now_ms`
  };
  Kind kind = Kind::begins;
  std::uint64_t attempt = 0;
  records::TransferStatus status = records::TransferStatus::transferring;
  std::int64_t now_ms = 0;
};

// What the row does. Every change but `none` is announced.
enum class RowChange {
  none,
  restarted,       // back to "transferring" at where the download starts; speed, error and check cleared
  merged,          // takes the update as update_transfer merges one
  merged_whole,    // its error cleared, then merged: the whole file is there, so no failure speaks for it
  merged_doubted,  // its check cleared, then merged: the phone says it failed
};

// What became of a phone's report.
enum class PhoneReport {
  applied,
  not_an_offer,      // the id is that of a file the phone sent, which the PC judges alone: nothing changed
  no_such_file,      // no file the PC offered, and no row, has the id: nothing changed
  row_ended,         // a running report for a row that is completed or failed: nothing changed
  earlier_download,  // a final report while the newest download still sends: nothing changed
};

struct DownloadVerdict {
  std::optional<DownloadCounters> counters;  // the offer's after the event; none when there is no offer
  RowChange row = RowChange::none;
  PhoneReport report = PhoneReport::applied;  // of a phone's report
  std::uint64_t attempt = 0;                  // of a download that begins: its number, 0 without an offer
};

// The verdict on `event` for an offer with `counters` (none once the offer is gone: its row, while shown,
// then follows every update) and a row that stands as `row`.
DownloadVerdict judge_download(const std::optional<DownloadCounters>& counters, RowStanding row,
                               const DownloadEvent& event);

}  // namespace hv::state
