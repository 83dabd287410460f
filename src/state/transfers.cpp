#include "state/transfers.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>

#include "records/json/snapshot_json.h"
#include "state/download_verdict.h"
#include "state/list_filters.h"
#include "state/lock_discipline.h"

namespace hv::state {

namespace {

using Rows = std::vector<records::FileTransfer>;

constexpr std::string_view kSent = "send";         // the row of a file the PC sends (an offer's)
constexpr std::string_view kReceived = "receive";  // the row of a file the phone sends

bool finished(const records::FileTransfer& row) {
  return row.status == records::TransferStatus::completed || row.status == records::TransferStatus::failed;
}

// The row of `file_id` in `direction`: a row is known by both, since a phone may send a file under the id
// of one the PC offered it.
Rows::iterator find_row(Rows& rows, std::string_view direction, std::string_view file_id) {
  return std::ranges::find_if(
      rows, [&](const records::FileTransfer& r) { return r.direction == direction && r.file_id == file_id; });
}

// A finished download row that leaves the list takes its offer with it.
void end_offer_with_row(StateInner& inner, const records::FileTransfer& row) {
  if (row.direction == kSent && finished(row)) inner.pending_offers.erase(row.file_id);
}

void keep_newest_rows(StateInner& inner) {
  auto& rows = inner.file_transfers;
  if (rows.size() <= kMaxTransferRows) return;
  for (auto it = rows.begin() + kMaxTransferRows; it != rows.end(); ++it) end_offer_with_row(inner, *it);
  rows.resize(kMaxTransferRows);
}

void merge_update(records::FileTransfer& row, const TransferUpdate& update) {
  row.bytes_transferred = update.bytes_transferred;
  if (update.speed_mbps > 0.0f) row.speed_mbps = update.speed_mbps;  // false for NaN too
  row.status = update.status;
  if (update.local_path) row.local_path = *update.local_path;
  if (update.error) row.error = update.error;
  if (update.verified) row.sha256_verified = true;
}

// What the event of a report sends while its transfer runs: the whole list, when there is a shell, with the
// revision of the change.
struct ListEvent {
  std::shared_ptr<Shell> shell;
  std::vector<records::FileTransfer> rows;
  std::uint64_t revision = 0;
};

// Under the write guard of `inner`, the store of `state`, once `update` is in: the event takes the revision
// of this change.
ListEvent list_event(const AppState& state, StateInner& inner, const TransferUpdate& update) {
  if (update.status != records::TransferStatus::transferring || !inner.app_handle) return {};
  return {inner.app_handle, inner.file_transfers, state.inner->next_revision()};
}

// While a transfer runs, each step sends only the list, not a whole snapshot.
void announce_update(const AppState& state, const TransferUpdate& update, ListEvent event) {
  if (update.status != records::TransferStatus::transferring) {
    emit_state_updated(state);
    return;
  }
  if (!event.shell) return;
  std::string payload = records::write_transfers_event(event.rows, event.revision);
  expect_state_lock_free("an event emit");
  event.shell->emit_newest(kTransfersUpdatedEvent, std::move(payload));
}

// Whether the offer's last download completed at or before `cutoff_ms`.
bool completed_by(const OutgoingFile& offer, std::int64_t cutoff_ms) {
  return offer.completed_at != 0 && offer.completed_at <= cutoff_ms;
}

// Where the offer's row stands: `row`, or the end of `rows` when the list does not show it.
RowStanding standing(const Rows& rows, Rows::const_iterator row, std::string_view file_id) {
  if (row != rows.end()) {
    if (row->status == records::TransferStatus::pending) return RowStanding::pending;
    return finished(*row) ? RowStanding::ended : RowStanding::running;
  }
  const bool received = std::ranges::any_of(
      rows, [&](const records::FileTransfer& r) { return r.direction == kReceived && r.file_id == file_id; });
  return received ? RowStanding::received : RowStanding::none;
}

// Changes the offer's row as judged, with `update`.
void change_row(records::FileTransfer& row, RowChange change, const TransferUpdate& update) {
  switch (change) {
    case RowChange::none:
      return;
    case RowChange::restarted:
      row.bytes_transferred = update.bytes_transferred;
      row.speed_mbps = 0.0f;
      row.status = records::TransferStatus::transferring;
      row.error.reset();
      row.sha256_verified = false;
      return;
    case RowChange::merged:
      break;
    case RowChange::merged_whole:
      row.error.reset();
      break;
    case RowChange::merged_doubted:
      row.sha256_verified = false;
      break;
  }
  merge_update(row, update);
}

// Judges `event` for the offer of `update.file_id` and its row, under the write guard of `inner`, and applies
// the verdict: the offer takes its new counters, the row changes with `update` (a restart takes its bytes).
DownloadVerdict apply_verdict(StateInner& inner, const DownloadEvent& event, const TransferUpdate& update) {
  auto& rows = inner.file_transfers;
  const auto row = find_row(rows, kSent, update.file_id);
  const auto offer = inner.pending_offers.find(update.file_id);
  const bool offered = offer != inner.pending_offers.end();
  std::optional<DownloadCounters> counters;
  if (offered) counters = static_cast<const DownloadCounters&>(offer->second);
  DownloadVerdict verdict = judge_download(counters, standing(rows, row, update.file_id), event);
  if (offered) static_cast<DownloadCounters&>(offer->second) = *verdict.counters;
  if (row != rows.end()) change_row(*row, verdict.row, update);
  return verdict;
}

// apply_verdict for an event that changes only the offer's counters.
void apply_counters(const AppState& state, const std::string& file_id, const DownloadEvent& event) {
  auto inner = state.inner->write();
  apply_verdict(*inner, event, {.file_id = file_id});
}

}  // namespace

std::string receive_dir(const AppState& state) {
  return state.inner->read()->receive_dir;
}

void put_transfer_row(const AppState& state, records::FileTransfer row) {
  auto inner = state.inner->write();
  auto& rows = inner->file_transfers;
  if (auto it = find_row(rows, row.direction, row.file_id); it != rows.end()) {
    *it = std::move(row);
  } else {
    rows.insert(rows.begin(), std::move(row));
    keep_newest_rows(*inner);
  }
}

void update_transfer(const AppState& state, const TransferUpdate& update) {
  ListEvent event;
  {
    auto inner = state.inner->write();
    if (auto row = find_row(inner->file_transfers, kReceived, update.file_id);
        row != inner->file_transfers.end())
      merge_update(*row, update);
    event = list_event(state, *inner, update);
  }
  announce_update(state, update, std::move(event));
}

void clear_finished_transfers(const AppState& state) {
  auto inner = state.inner->write();
  for (const records::FileTransfer& row : inner->file_transfers) end_offer_with_row(*inner, row);
  keep_active_transfers(inner->file_transfers);
}

std::vector<std::string> add_to_upload_batch(const AppState& state, const BatchFile& file,
                                             std::size_t max_open) {
  auto inner = state.inner->write();
  auto [it, inserted] = inner->upload_batches.try_emplace(file.batch_key);
  if (inserted) inner->upload_batch_order.push_back(file.batch_key);
  it->second.push_back(file.saved_path);
  std::vector<std::string> paths = it->second;
  const bool complete = file.total < 2 || paths.size() >= file.total || file.index >= file.total - 1;
  auto& order = inner->upload_batch_order;
  if (complete) {
    inner->upload_batches.erase(file.batch_key);
    order.erase(std::remove(order.begin(), order.end(), file.batch_key), order.end());
  } else {
    while (inner->upload_batches.size() > max_open && !order.empty()) {
      inner->upload_batches.erase(order.front());
      order.pop_front();
    }
  }
  return paths;
}

void drop_stale_offers(std::unordered_map<std::string, OutgoingFile>& offers, const OfferCutoffs& cutoffs) {
  std::erase_if(offers, [&cutoffs](const auto& entry) {
    const OutgoingFile& offer = entry.second;
    return offer.created_at <= cutoffs.created_ms || completed_by(offer, cutoffs.completed_ms);
  });
}

void add_offers(const AppState& state, std::vector<std::pair<std::string, OutgoingFile>> offers,
                std::vector<records::FileTransfer> rows, const OfferCutoffs& cutoffs) {
  auto inner = state.inner->write();
  drop_stale_offers(inner->pending_offers, cutoffs);
  for (auto& [file_id, offer] : offers) inner->pending_offers.insert_or_assign(file_id, std::move(offer));
  auto& list = inner->file_transfers;
  list.insert(list.begin(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  keep_newest_rows(*inner);
}

std::optional<OutgoingFile> find_offer(const AppState& state, const std::string& file_id,
                                       std::int64_t completed_cutoff_ms) {
  {
    auto inner = state.inner->read();
    auto it = inner->pending_offers.find(file_id);
    if (it == inner->pending_offers.end()) return std::nullopt;
    if (!completed_by(it->second, completed_cutoff_ms)) return it->second;
  }
  auto inner = state.inner->write();
  if (auto it = inner->pending_offers.find(file_id);
      it != inner->pending_offers.end() && completed_by(it->second, completed_cutoff_ms))
    inner->pending_offers.erase(it);
  return std::nullopt;
}

void complete_offer(const AppState& state, const std::string& file_id, std::uint64_t attempt,
                    std::int64_t now_ms) {
  apply_counters(state, file_id,
                 {.kind = DownloadEvent::Kind::delivered, .attempt = attempt, .now_ms = now_ms});
}

DownloadStart begin_download(const AppState& state, const std::string& file_id, std::uint64_t bytes) {
  auto inner = state.inner->write();
  const DownloadVerdict verdict = apply_verdict(*inner, {.kind = DownloadEvent::Kind::begins},
                                                {.file_id = file_id, .bytes_transferred = bytes});
  return {verdict.attempt, verdict.row != RowChange::none};
}

void update_download(const AppState& state, std::uint64_t attempt, const TransferUpdate& update) {
  ListEvent event;
  {
    auto inner = state.inner->write();
    const DownloadVerdict verdict = apply_verdict(
        *inner, {.kind = DownloadEvent::Kind::download, .attempt = attempt, .status = update.status}, update);
    if (verdict.row == RowChange::none) return;
    event = list_event(state, *inner, update);
  }
  announce_update(state, update, std::move(event));
}

void sending_last_bytes(const AppState& state, const std::string& file_id, std::uint64_t attempt) {
  apply_counters(state, file_id, {.kind = DownloadEvent::Kind::last_bytes, .attempt = attempt});
}

PhoneReport apply_phone_report(const AppState& state, const TransferUpdate& update, std::int64_t now_ms) {
  ListEvent event;
  {
    auto inner = state.inner->write();
    const DownloadVerdict verdict = apply_verdict(
        *inner, {.kind = DownloadEvent::Kind::phone, .status = update.status, .now_ms = now_ms}, update);
    if (verdict.row == RowChange::none) return verdict.report;
    event = list_event(state, *inner, update);
  }
  announce_update(state, update, std::move(event));
  return PhoneReport::applied;
}

void reopen_offer(const AppState& state, const std::string& file_id, std::uint64_t attempt) {
  apply_counters(state, file_id, {.kind = DownloadEvent::Kind::reopened, .attempt = attempt});
}

}  // namespace hv::state
