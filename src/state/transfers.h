#pragma once

// The transfer list, the open upload batches and the offers waiting for a phone: the one place that
// changes them. Each operation takes the state lock itself and emits nothing; the caller announces the
// change (emit_state_updated) once the operation has returned. Progress reports go through
// update_transfer (update_download for a download, apply_phone_report for the phone's report of one), which
// emits itself.
//
// A row is known by its direction and its file id: a phone may send a file under the id of one the PC
// offered it, and the two rows stay apart. What a download, or the phone's report of one, does to its row
// and its offer is judged in download_verdict.h; the operations here find the offer and the row, and apply
// the verdict.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "records/file_transfer.h"
#include "state/app_state.h"
#include "state/outgoing_file.h"

namespace hv::state {

// The transfer list keeps the newest rows only.
inline constexpr std::size_t kMaxTransferRows = 100;

// The folder received files go to, as the settings keep it.
std::string receive_dir(const AppState& state);

// Puts the row in place of the one with its direction and file id, else at the head of the list. Past the
// kept rows the oldest go, and with a finished download row its offer: a download nothing on the screen shows
// is no longer served. A row still pending keeps its offer (a folder of more files than the list keeps).
void put_transfer_row(const AppState& state, records::FileTransfer row);

// One progress report of a transfer.
struct TransferUpdate {
  std::string file_id;
  std::uint64_t bytes_transferred = 0;
  float speed_mbps = 0.0f;  // kept only when above 0
  records::TransferStatus status = records::TransferStatus::transferring;
  std::optional<std::string> local_path = std::nullopt;  // replaces the row's path when given
  std::optional<std::string> error = std::nullopt;       // set when given; never cleared here
  bool verified = false;                                 // sets the row's flag; never clears it
};

// Applies `update` to the row of the file the phone sends under its file id (no such row: no change). Emits
// "transfers-updated" with the whole list while the status is "transferring", else "state-updated"; either
// way, row or not.
void update_transfer(const AppState& state, const TransferUpdate& update);

// Drops every row whose status is neither "transferring" nor "pending". The offer of a download row
// dropped ends with it.
void clear_finished_transfers(const AppState& state);

// One received file of an upload batch.
struct BatchFile {
  std::string batch_key;  // the batch's transfer id
  std::uint64_t index = 0;
  std::uint64_t total = 0;  // below 2: a batch of one
  std::string saved_path;
};

// Adds the saved path to its batch and gives the batch's paths so far. A batch is complete at its last
// index or once it holds `total` paths, and is then forgotten; of the open ones only the newest
// `max_open` are kept.
std::vector<std::string> add_to_upload_batch(const AppState& state, const BatchFile& file,
                                             std::size_t max_open);

// The times at or before which an offer is spent: made that early, or last completed that early.
struct OfferCutoffs {
  std::int64_t created_ms = 0;
  std::int64_t completed_ms = 0;
};

// Drops every spent offer.
void drop_stale_offers(std::unordered_map<std::string, OutgoingFile>& offers, const OfferCutoffs& cutoffs);

// Keeps new offers and puts their rows at the head of the transfer list, in their order (the oldest rows
// going as with put_transfer_row); spent offers are dropped first.
void add_offers(const AppState& state, std::vector<std::pair<std::string, OutgoingFile>> offers,
                std::vector<records::FileTransfer> rows, const OfferCutoffs& cutoffs);

// The offer under `file_id`; none when there is none or it was completed at or before
// `completed_cutoff_ms`, in which case it is forgotten.
std::optional<OutgoingFile> find_offer(const AppState& state, const std::string& file_id,
                                       std::int64_t completed_cutoff_ms);

// Records that download `attempt` delivered the whole file at `now_ms`; the offer stays for a resume. No
// change when the phone has reported on that download already.
void complete_offer(const AppState& state, const std::string& file_id, std::uint64_t attempt,
                    std::int64_t now_ms);

// A download of an offer, numbered as it begins: the newest one owns the offer's row.
struct DownloadStart {
  std::uint64_t attempt = 0;  // 0 when the offer is gone
  bool row_reset = false;     // the row changed; the caller announces it
};

// Begins a download of the offer from `bytes`. A row that an earlier download left ("transferring",
// "completed" or "failed") is put back to "transferring" at `bytes`, its speed, error and checked flag
// cleared.
DownloadStart begin_download(const AppState& state, const std::string& file_id, std::uint64_t bytes);

// update_transfer for download `attempt` of its offer, on the offer's row, as judge_download rules
// (download_verdict.h): a download that sent the whole file ends the row "completed" in whatever order the
// downloads end; anything else moves it only from the newest download, and nothing from one the phone has
// reported on. Nothing is emitted when the row does not change.
void update_download(const AppState& state, std::uint64_t attempt, const TransferUpdate& update);

// Records that download `attempt` begins to write the file's last bytes to its connection: the phone may
// hold the whole file from now on, so a final report of the phone that comes from now on judges it.
void sending_last_bytes(const AppState& state, const std::string& file_id, std::uint64_t attempt);

// The phone's own report of a file the PC offered, as judge_download rules (download_verdict.h); it changes
// only the offer and its row, never the row of a file the phone sent under the same id. "completed" ends the
// offer as a delivered download does (at `now_ms`); "failed" keeps it open, so the phone can ask again. A
// report that changes nothing emits nothing, and its outcome says why.
PhoneReport apply_phone_report(const AppState& state, const TransferUpdate& update, std::int64_t now_ms);

// Download `attempt` failed: its offer is open as it was before its first completion, unless a later
// download has begun or one begun no later than it has since sent the whole file.
void reopen_offer(const AppState& state, const std::string& file_id, std::uint64_t attempt);

}  // namespace hv::state
