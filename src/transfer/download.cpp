#include "transfer/download.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "base/blocking.h"
#include "base/clock.h"
#include "base/peer_text.h"
#include "state/outgoing_file.h"
#include "state/transfers.h"
#include "transfer/logger.h"
#include "transfer/outgoing.h"
#include "transfer/piece_pipeline.h"

namespace hv::transfer {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// The raw bytes from the resume offset on, then the closing reply or the flush. Gives the bytes sent.
asio::awaitable<std::expected<std::uint64_t, std::string>> send_file(
    DataConnection& connection, const protocol::DataRequest& request, const state::OutgoingFile& offer,
    platform::FilePtr file, std::uint64_t resume, std::uint64_t attempt, const TransferServices& services) {
  const bool hashing = offer.sha256.empty();
  PieceReader reader(connection.executor(), *services.blocking, *services.pieces, std::move(file), resume,
                     offer.size, hashing, *services.files);
  const auto start = Clock::now();
  auto last_report = start;
  std::uint64_t sent = resume;
  std::expected<std::uint64_t, std::string> outcome = sent;
  while (sent < offer.size) {
    auto piece = co_await reader.next();
    if (!piece) {
      outcome = std::unexpected(std::move(piece.error()));
      break;
    }
    if (piece->size == 0) {
      outcome =
          std::unexpected(fmt::format("Tệp nguồn thay đổi/thiếu dữ liệu ({}/{} bytes)", sent, offer.size));
      break;
    }
    auto written = co_await connection.write_all(piece->data(), services.limits.raw_io);
    if (!written) {
      outcome = std::unexpected(std::move(written.error()));
      break;
    }
    sent += piece->size;
    reader.give_back(std::move(*piece));
    const auto now = Clock::now();
    if (now - last_report >= services.limits.progress_interval && sent < offer.size) {
      last_report = now;
      state::update_download(services.state, attempt,
                             {.file_id = request.file_id,
                              .bytes_transferred = sent,
                              .speed_mbps = transfer_speed(sent - resume, start),
                              .status = records::TransferStatus::transferring});
    }
  }
  // A failure the loop never asked for still ends the download: with the resume offset at the size the loop
  // does not run, and the prefix is all there is.
  auto drained = co_await reader.drain();
  if (outcome && !drained) outcome = std::unexpected(std::move(drained.error()));
  if (!outcome) co_return outcome;

  if (hashing) {
    protocol::DataResponse closing;
    closing.ok = true;
    closing.size = offer.size;
    closing.sha256 = reader.digest_hex();
    closing.verified = true;
    auto written = co_await write_data_response(connection, closing, services.limits.frames);
    if (!written) co_return std::unexpected(std::move(written.error()));
  }
  // Without a closing reply, the raw writes are the last thing: each completed write has been handed to
  // the transport whole, which is all the flushing the connection has.
  co_return sent;
}

}  // namespace

asio::awaitable<std::expected<void, std::string>> serve_download(DataConnection& connection,
                                                                 const protocol::DataRequest& request,
                                                                 const TransferServices& services) {
  auto found =
      state::find_offer(services.state, request.file_id, base::now_millis() - kCompletedOfferResumeMs);
  if (!found)
    co_return co_await write_data_response(connection, refusal_response("File offer not found"),
                                           services.limits.frames);
  const state::OutgoingFile& offer = *found;
  const bool sent_before = offer.completed_at != 0;

  auto file = co_await base::run_blocking(
      *services.blocking, [&offer, &services] { return services.files->open_source_file(offer.local_path); });
  if (!file) co_return std::unexpected(file.error().message());

  const std::uint64_t resume = std::min(request.offset, offer.size);
  protocol::DataResponse accepted;
  accepted.ok = true;
  accepted.size = offer.size;
  accepted.file_name = offer.file_name;
  accepted.relative_path = offer.relative_path;
  accepted.sha256 = offer.sha256;
  accepted.resume_offset = resume;
  if (auto written = co_await write_data_response(connection, accepted, services.limits.frames); !written)
    co_return std::unexpected(std::move(written.error()));

  // The phone asks again when it did not get all of the file (a cut, or the last bytes lost after the PC
  // wrote them): the row shows this download, not what the last one left.
  const state::DownloadStart begun = state::begin_download(services.state, request.file_id, resume);
  if (begun.row_reset) state::emit_state_updated(services.state);

  const auto start = Clock::now();
  auto sent =
      co_await send_file(connection, request, offer, std::move(*file), resume, begun.attempt, services);
  if (!sent) {
    state::update_download(services.state, begun.attempt,
                           {.file_id = request.file_id,
                            .bytes_transferred = resume,
                            .status = records::TransferStatus::failed,
                            .error = fmt::format("Gửi tệp thất bại: {}", sent.error())});
    if (sent_before) state::reopen_offer(services.state, request.file_id, begun.attempt);
    co_return std::unexpected(std::move(sent.error()));
  }
  state::update_download(services.state, begun.attempt,
                         {.file_id = request.file_id,
                          .bytes_transferred = *sent,
                          .speed_mbps = transfer_speed(*sent - resume, start),
                          .status = records::TransferStatus::completed,
                          .verified = true});
  state::complete_offer(services.state, request.file_id, base::now_millis());
  logger()->info("Sent file '{}' ({} bytes, stream_hash={}) over Data Channel",
                 base::log_text(offer.relative_path), offer.size, offer.sha256.empty());
  co_return std::expected<void, std::string>{};
}

}  // namespace hv::transfer
