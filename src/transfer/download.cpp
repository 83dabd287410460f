#include "transfer/download.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>

#include "base/blocking.h"
#include "base/clock.h"
#include "base/peer_text.h"
#include "base/sha256.h"
#include "state/outgoing_file.h"
#include "state/transfers.h"
#include "transfer/download_ending.h"
#include "transfer/file_hash.h"
#include "transfer/folder_warnings.h"
#include "transfer/logger.h"
#include "transfer/outgoing.h"
#include "transfer/piece_pipeline.h"

namespace hv::transfer {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// Why a download failed: in the row's words, and as the log tells it.
struct SendFailure {
  std::string row;
  std::string log;
};

// The connection's failure: the phone did not take the file.
SendFailure connection_failure(std::string text) {
  return {std::string(kNotTakenWhole), std::move(text)};
}

// The file's failure, its own text in the row.
SendFailure file_failure(std::string text) {
  return {fmt::format("Gửi tệp thất bại: {}", text), text};
}

// How much of a file is read again at a time, on the blocking pool, to compare it with what went: little
// enough that a slow disk holds a worker only briefly.
constexpr std::uint64_t kReadAgainPart = 1 << 20;

// Whether the file, as it is once its last byte went, still holds what went (`digest`, of its first `size`
// bytes as they were read). A stamp as it was when the file was opened, the change time included, says
// so; once it has moved in any way the file is read again and hashed. Its position is left anywhere.
asio::awaitable<std::expected<bool, std::string>> still_holds_what_went(const TransferServices& services,
                                                                        std::FILE* file,
                                                                        const platform::FileStamp& opened,
                                                                        std::uint64_t size,
                                                                        const std::string& digest) {
  const platform::Files& files = *services.files;
  auto stamp = co_await base::run_blocking(*services.blocking, [&files, file] { return files.stamp(file); });
  if (!stamp) co_return std::unexpected(stamp.error().message());
  if (*stamp == opened) co_return true;
  auto moved =
      co_await base::run_blocking(*services.blocking, [&files, file] { return files.seek_to(file, 0); });
  if (!moved) co_return std::unexpected(moved.error().message());
  base::Sha256 hash;
  std::uint64_t left = size;
  while (left > 0) {
    const std::uint64_t part = std::min(left, kReadAgainPart);
    auto read = co_await base::run_blocking(*services.blocking,
                                            [&hash, file, part] { return hash_file_part(hash, file, part); });
    if (!read) co_return std::unexpected(std::move(read.error()));
    left -= *read;
    if (*read < part) break;
  }
  co_return left == 0 && hash.finish_hex() == digest;
}

// The raw bytes from the resume offset on, then, when the offer had no hash, the closing reply with the hash
// of what was read. Gives the bytes sent. A file written to while it was read is not taken for the file the
// offer described; what went is judged before the download counts (`opened` is the stamp the file was
// opened with). With the offer's hash, once the stamp moved, the hash of the bytes as they went must be the
// offer's: those read before were the offered ones, and the offer's hash goes on over those read after.
// Without one, the reader hashes every byte as it goes (a resume's prefix read first), and the file as it
// is once the last byte went must still hold them before the closing reply vouches for them.
asio::awaitable<std::expected<std::uint64_t, SendFailure>> send_file(
    DataConnection& connection, const protocol::DataRequest& request, const state::OutgoingFile& offer,
    platform::FilePtr file, const platform::FileStamp& opened, std::uint64_t resume, std::uint64_t attempt,
    const TransferServices& services) {
  const bool hashed = !offer.sha256.empty();
  std::FILE* const read = file.get();  // the reader's until it is gone, still open to be read again below
  std::optional<WatchedFile> watched;
  if (hashed) watched = WatchedFile{opened, offer.hash_marks};
  PieceReader reader(connection.executor(), *services.blocking, *services.pieces, std::move(file), resume,
                     offer.size, *services.files, std::move(watched));
  const auto start = Clock::now();
  auto last_report = start;
  std::uint64_t sent = resume;
  std::expected<std::uint64_t, SendFailure> outcome = sent;
  // Once the last bytes are being written the phone may hold the whole file: its own report then judges
  // this download.
  const auto last_bytes = [&] { state::sending_last_bytes(services.state, request.file_id, attempt); };
  if (sent >= offer.size) last_bytes();
  while (sent < offer.size) {
    auto piece = co_await reader.next();
    if (!piece) {
      outcome = std::unexpected(file_failure(std::move(piece.error())));
      break;
    }
    if (piece->size == 0) {
      outcome = std::unexpected(
          file_failure(fmt::format("Tệp nguồn thay đổi/thiếu dữ liệu ({}/{} bytes)", sent, offer.size)));
      break;
    }
    if (sent + piece->size >= offer.size) last_bytes();
    auto written = co_await connection.write_all(piece->data(), services.limits.raw_io);
    if (!written) {
      outcome = std::unexpected(connection_failure(std::move(written.error())));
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
  if (outcome && !drained) outcome = std::unexpected(file_failure(std::move(drained.error())));
  if (!outcome) co_return outcome;

  // A file only touched, grown at its end, or written to where the bytes had gone already, still matches.
  // The phone checks the same hash, but one that does not report would otherwise leave other bytes shown
  // completed.
  const std::string digest = reader.digest_hex();
  if (hashed) {
    if (!reader.saw_change()) co_return sent;
    if (digest != offer.sha256)
      co_return std::unexpected(SendFailure{std::string(kChangedSinceOffer),
                                            "the file was written to while it was sent: other bytes than "
                                            "the offer's hash describes went"});
    logger()->info(
        "Offered file '{}' changed while it was sent, but the bytes that went are the offered ones",
        base::log_text(offer.relative_path));
    co_return sent;
  }

  // The closing reply's hash vouches for what went. No read is running any more: the file is free to be
  // looked at.
  auto holds = co_await still_holds_what_went(services, read, opened, offer.size, digest);
  if (!holds) co_return std::unexpected(file_failure(std::move(holds.error())));
  if (!*holds)
    co_return std::unexpected(SendFailure{std::string(kChangedSinceOffer),
                                          "the file was written to while it was sent: it no longer holds "
                                          "the bytes that went"});
  protocol::DataResponse closing;
  closing.ok = true;
  closing.size = offer.size;
  closing.sha256 = digest;
  closing.verified = true;  // what phones read; the PC itself compared nothing
  auto written = co_await write_data_response(connection, closing, services.limits.frames);
  if (!written) co_return std::unexpected(connection_failure(std::move(written.error())));
  co_return sent;
}

// The offer's file opened as it was offered, or why the phone is refused it: gone, not a regular file,
// changed since, or not to be opened.
struct Opened {
  platform::FilePtr file;
  platform::FileStamp stamp;  // as it was opened
  std::string refusal;        // the cause the phone and the row are given; empty when opened
  std::string system_text;    // for the log
};

std::string stamp_text(const platform::FileStamp& stamp) {
  return fmt::format("{} bytes written at {} ns, changed at {} ns (file {}:{})", stamp.size,
                     stamp.modified_ns, stamp.changed_ns, stamp.device, stamp.file_number);
}

// Whether a file whose stamp is no longer the offer's still holds what the offer's hash describes in its
// first `size` bytes: a touch, or bytes added at its end, leave the download as good as it was. Without a
// hash nothing can tell, so a change refuses it. Leaves the file at its start. Blocks.
std::expected<bool, std::string> same_offered_bytes(const platform::Files& files, std::FILE* file,
                                                    const state::OutgoingFile& offer,
                                                    const platform::FileStamp& now) {
  if (offer.sha256.empty() || now.size < offer.size) return false;
  auto hashed = sha256_file_hex(file, offer.size);
  if (auto moved = files.seek_to(file, 0); !moved) return std::unexpected(moved.error().message());
  if (!hashed) return std::unexpected(std::move(hashed.error()));
  return *hashed == offer.sha256;
}

Opened open_offered_file(const platform::Files& files, const state::OutgoingFile& offer) {
  auto file = files.open_source_file(offer.local_path);
  if (!file) {
    const std::error_condition condition = file.error().default_error_condition();
    const bool gone =
        condition == std::errc::no_such_file_or_directory || condition == std::errc::not_a_directory;
    return {nullptr,
            {},
            gone ? std::string(kGoneSinceOffer)
                 : fmt::format("Không mở được tệp trên máy tính: {}", folder_failure_cause(file.error())),
            file.error().message()};
  }
  auto stamp = files.stamp(file->get());
  if (!stamp)
    return {nullptr,
            {},
            fmt::format("Không mở được tệp trên máy tính: {}", folder_failure_cause(stamp.error())),
            stamp.error().message()};
  // Without a hash only the stamp can tell, and only what moves with the content counts. With one, any
  // change of the stamp, the change time alone included, is worth a look at the bytes.
  const bool unchanged =
      offer.sha256.empty() ? platform::same_content_stamp(*stamp, offer.stamp) : *stamp == offer.stamp;
  if (unchanged) return {std::move(*file), *stamp, {}, {}};
  const std::string change =
      fmt::format("offered as {}, now {}", stamp_text(offer.stamp), stamp_text(*stamp));
  auto same = same_offered_bytes(files, file->get(), offer, *stamp);
  if (!same) return {nullptr, {}, "Không đọc được tệp trên máy tính", same.error()};
  if (!*same) {
    const char* why = offer.sha256.empty()       ? ""
                      : stamp->size < offer.size ? "; shorter than offered"
                                                 : "; its offered bytes no longer match the offer's hash";
    return {nullptr, {}, std::string(kChangedSinceOffer), change + why};
  }
  logger()->info("Offered file '{}' changed but keeps its offered bytes ({}); sent",
                 base::log_text(offer.relative_path), change);
  return {std::move(*file), *stamp, {}, {}};
}

// A download the PC does not serve: the row fails with the cause, and the phone is told it as for an
// unknown offer. The offer stays (a file whose offered bytes are put back is served again).
asio::awaitable<std::expected<void, std::string>> refuse_download(DataConnection& connection,
                                                                  const protocol::DataRequest& request,
                                                                  const state::OutgoingFile& offer,
                                                                  const TransferServices& services,
                                                                  const Opened& opened) {
  logger()->warn("Download of '{}' refused: {} ({})", base::log_text(offer.relative_path), opened.refusal,
                 base::log_text(opened.system_text));
  const std::uint64_t resume = std::min(request.offset, offer.size);
  const state::DownloadStart begun = state::begin_download(services.state, request.file_id, resume);
  state::update_download(services.state, begun.attempt,
                         {.file_id = request.file_id,
                          .bytes_transferred = resume,
                          .status = records::TransferStatus::failed,
                          .error = opened.refusal});
  if (offer.completed_at != 0) state::reopen_offer(services.state, request.file_id, begun.attempt);
  co_return co_await write_data_response(connection, refusal_response(opened.refusal),
                                         services.limits.frames);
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

  Opened opened = co_await base::run_blocking(
      *services.blocking, [&offer, &services] { return open_offered_file(*services.files, offer); });
  if (!opened.file) co_return co_await refuse_download(connection, request, offer, services, opened);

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

  // The phone asks again when it did not get all of the file (a cut, or a copy it lost): the row shows this
  // download, not what the last one left.
  const state::DownloadStart begun = state::begin_download(services.state, request.file_id, resume);
  if (begun.row_reset) state::emit_state_updated(services.state);

  const auto start = Clock::now();
  auto sent = co_await send_file(connection, request, offer, std::move(opened.file), opened.stamp, resume,
                                 begun.attempt, services);
  if (sent) {
    // While the phone's end is awaited the row shows what was sent, not what the last report said.
    state::update_download(services.state, begun.attempt,
                           {.file_id = request.file_id,
                            .bytes_transferred = *sent,
                            .speed_mbps = transfer_speed(*sent - resume, start),
                            .status = records::TransferStatus::transferring});
    // The phone has the file once its system has acknowledged every byte and it has ended in order
    // (download_ending.h).
    const PhoneEnding ending = co_await connection.finish(services.limits.raw_io);
    if (!delivered(ending)) sent = std::unexpected(connection_failure(undelivered_text(ending)));
  }
  if (!sent) {
    state::update_download(services.state, begun.attempt,
                           {.file_id = request.file_id,
                            .bytes_transferred = resume,
                            .status = records::TransferStatus::failed,
                            .error = std::move(sent.error().row)});
    if (sent_before) state::reopen_offer(services.state, request.file_id, begun.attempt);
    co_return std::unexpected(std::move(sent.error().log));
  }
  state::update_download(services.state, begun.attempt,
                         {.file_id = request.file_id,
                          .bytes_transferred = *sent,
                          .speed_mbps = transfer_speed(*sent - resume, start),
                          .status = records::TransferStatus::completed});
  state::complete_offer(services.state, request.file_id, begun.attempt, base::now_millis());
  logger()->info("Sent file '{}' ({} bytes, stream_hash={}) over Data Channel",
                 base::log_text(offer.relative_path), offer.size, offer.sha256.empty());
  co_return std::expected<void, std::string>{};
}

}  // namespace hv::transfer
