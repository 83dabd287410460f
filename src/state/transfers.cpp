#include "state/transfers.h"

#include <algorithm>
#include <iterator>

#include "records/json/snapshot_json.h"
#include "state/list_filters.h"
#include "state/lock_discipline.h"

namespace hv::state {

namespace {

bool finished(const records::FileTransfer& row) {
  return row.status == records::TransferStatus::completed || row.status == records::TransferStatus::failed;
}

// A finished download row that leaves the list takes its offer with it.
void end_offer_with_row(StateInner& inner, const records::FileTransfer& row) {
  if (row.direction == "send" && finished(row)) inner.pending_offers.erase(row.file_id);
}

void keep_newest_rows(StateInner& inner) {
  auto& rows = inner.file_transfers;
  if (rows.size() <= kMaxTransferRows) return;
  for (auto it = rows.begin() + kMaxTransferRows; it != rows.end(); ++it) end_offer_with_row(inner, *it);
  rows.resize(kMaxTransferRows);
}

// What the event of a report sends while its transfer runs: the whole list, when there is a shell, with the
// revision of the change.
struct ListEvent {
  std::shared_ptr<Shell> shell;
  std::vector<records::FileTransfer> rows;
  std::uint64_t revision = 0;
};

// Under the write guard of `inner`, the store of `state`: the event takes the revision of this change.
ListEvent merge_update(const AppState& state, StateInner& inner, const TransferUpdate& update) {
  for (records::FileTransfer& row : inner.file_transfers) {
    if (row.file_id != update.file_id) continue;
    row.bytes_transferred = update.bytes_transferred;
    if (update.speed_mbps > 0.0f) row.speed_mbps = update.speed_mbps;  // false for NaN too
    row.status = update.status;
    if (update.local_path) row.local_path = *update.local_path;
    if (update.error) row.error = update.error;
    if (update.verified) row.sha256_verified = true;
    break;
  }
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

// Whether download `attempt` of the offer decides its row: the newest, begun after the last one that sent
// the whole file.
bool owns_row(const OutgoingFile& offer, std::uint64_t attempt) {
  return attempt == offer.downloads && attempt > offer.delivered_through && attempt > offer.reported_through;
}

// Whether the phone has reported on download `attempt` already.
bool reported(const OutgoingFile& offer, std::uint64_t attempt) {
  return attempt <= offer.reported_through;
}

bool final_report(records::TransferStatus status) {
  return status == records::TransferStatus::completed || status == records::TransferStatus::failed;
}

}  // namespace

std::string receive_dir(const AppState& state) {
  return state.inner->read()->receive_dir;
}

void put_transfer_row(const AppState& state, records::FileTransfer row) {
  auto inner = state.inner->write();
  auto& rows = inner->file_transfers;
  auto it = std::find_if(rows.begin(), rows.end(),
                         [&](const records::FileTransfer& r) { return r.file_id == row.file_id; });
  if (it != rows.end()) {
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
    event = merge_update(state, *inner, update);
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
  auto inner = state.inner->write();
  if (auto it = inner->pending_offers.find(file_id);
      it != inner->pending_offers.end() && !reported(it->second, attempt))
    it->second.completed_at = now_ms;
}

DownloadStart begin_download(const AppState& state, const std::string& file_id, std::uint64_t bytes) {
  DownloadStart start;
  auto inner = state.inner->write();
  if (auto it = inner->pending_offers.find(file_id); it != inner->pending_offers.end())
    start.attempt = ++it->second.downloads;
  for (records::FileTransfer& row : inner->file_transfers) {
    if (row.file_id != file_id) continue;
    if (row.status == records::TransferStatus::pending) break;
    row.bytes_transferred = bytes;
    row.speed_mbps = 0.0f;
    row.status = records::TransferStatus::transferring;
    row.error.reset();
    row.sha256_verified = false;
    start.row_reset = true;
    break;
  }
  return start;
}

void update_download(const AppState& state, std::uint64_t attempt, const TransferUpdate& update) {
  ListEvent event;
  {
    auto inner = state.inner->write();
    if (auto it = inner->pending_offers.find(update.file_id); it != inner->pending_offers.end()) {
      OutgoingFile& offer = it->second;
      if (final_report(update.status)) offer.last_bytes_through = std::max(offer.last_bytes_through, attempt);
      if (reported(offer, attempt)) return;
      if (update.status == records::TransferStatus::completed) {
        offer.delivered_through = offer.downloads;
        // A newer download may have failed first: its error is not this one's.
        auto& rows = inner->file_transfers;
        if (auto row = std::ranges::find(rows, update.file_id, &records::FileTransfer::file_id);
            row != rows.end())
          row->error.reset();
      } else if (!owns_row(offer, attempt)) {
        return;
      }
    }
    event = merge_update(state, *inner, update);
  }
  announce_update(state, update, std::move(event));
}

void sending_last_bytes(const AppState& state, const std::string& file_id, std::uint64_t attempt) {
  auto inner = state.inner->write();
  if (auto it = inner->pending_offers.find(file_id); it != inner->pending_offers.end())
    it->second.last_bytes_through = std::max(it->second.last_bytes_through, attempt);
}

PhoneReport apply_phone_report(const AppState& state, const TransferUpdate& update, std::int64_t now_ms) {
  ListEvent event;
  {
    auto inner = state.inner->write();
    const bool final_word = final_report(update.status);
    const bool completed = update.status == records::TransferStatus::completed;
    auto& rows = inner->file_transfers;
    const auto row = std::ranges::find(rows, update.file_id, &records::FileTransfer::file_id);
    if (row != rows.end() && row->direction != "send") return PhoneReport::not_an_offer;
    if (row != rows.end() && !final_word && finished(*row)) return PhoneReport::row_ended;
    if (auto it = inner->pending_offers.find(update.file_id);
        it != inner->pending_offers.end() && final_word) {
      OutgoingFile& offer = it->second;
      if (offer.downloads > offer.last_bytes_through) {
        offer.reported_through = std::max(offer.reported_through, offer.downloads - 1);
        return PhoneReport::earlier_download;
      }
      offer.reported_through = offer.downloads;
      if (completed) offer.delivered_through = offer.downloads;
      offer.completed_at = completed ? now_ms : 0;
    }
    if (row != rows.end() && final_word) {
      // Completed: the data link's own doubt (a phone that closed before our end) is answered. Failed: an
      // earlier check no longer holds.
      if (completed) row->error.reset();
      if (!completed) row->sha256_verified = false;
    }
    event = merge_update(state, *inner, update);
  }
  announce_update(state, update, std::move(event));
  return PhoneReport::applied;
}

void reopen_offer(const AppState& state, const std::string& file_id, std::uint64_t attempt) {
  auto inner = state.inner->write();
  if (auto it = inner->pending_offers.find(file_id);
      it != inner->pending_offers.end() && owns_row(it->second, attempt))
    it->second.completed_at = 0;
}

}  // namespace hv::state
