#include "transfer/upload.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "base/blocking.h"
#include "base/clock.h"
#include "base/path_text.h"
#include "base/peer_text.h"
#include "base/unicode.h"
#include "platform/files.h"
#include "state/settings.h"
#include "state/transfers.h"
#include "transfer/data_frame.h"
#include "transfer/file_hash.h"
#include "transfer/final_path.h"
#include "transfer/folder_warnings.h"
#include "transfer/logger.h"
#include "transfer/name_length.h"
#include "transfer/partial_file.h"
#include "transfer/piece_pipeline.h"
#include "transfer/received_name.h"
#include "transfer/upload_copy.h"
#include "transfer/upload_trailer.h"

namespace hv::transfer {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxOpenBatches = 20;
constexpr std::string_view kNotReceivedTitle = "Halvorantis • Không nhận được tệp từ Android";

// The request's name when it is not blank, else the last component of the cleaned path, else "file".
std::string display_name(const protocol::DataRequest& request, std::string_view relative) {
  if (!base::trim_white_space(request.file_name).empty()) return request.file_name;
  const auto slash = relative.rfind('/');
  std::string_view last = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  return last.empty() ? std::string("file") : std::string(last);
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

struct Places {
  std::filesystem::path receive_dir;
  std::string relative;  // cleaned, "/" between components
  std::filesystem::path target;
  std::filesystem::path part;
};

// Why an upload is refused before anything is taken: in the user's words, and the system's for the log.
struct Refusal {
  std::string reason;
  std::string system_text;
};

// Why an upload failed part way: in the row's words, and the system's for the log. With `counted`, the row
// always says how many bytes the partial file holds; else only where the next attempt resumes from them.
struct Failure {
  std::string row;
  std::string log;
  bool counted = false;
};

// Whether the next upload of the file resumes from the `stored` bytes of its partial file: only one that
// announced its hash does (see resume_offset), and only from a partial file shorter than the file.
bool resumes(const protocol::DataRequest& request, std::uint64_t stored) {
  return !request.sha256.empty() && stored > 0 && stored < request.size;
}

// The row's words of a failure, with the bytes the partial file holds and, where the next attempt resumes
// from them, the hint to send the file again.
std::string failure_row_text(const Failure& failure, const protocol::DataRequest& request,
                             std::uint64_t stored) {
  if (resumes(request, stored))
    return fmt::format("{} ({}/{} bytes — có thể gửi lại để Resume)", failure.row, stored, request.size);
  if (failure.counted) return fmt::format("{} ({}/{} bytes)", failure.row, stored, request.size);
  return failure.row;
}

// The connection failed while the file's bytes came: cut (a reset, a broken TLS stream, a close) or silent
// past the time limit. Either way the partial file keeps what came.
Failure bytes_cut(std::string system_text) {
  if (system_text == kDeadlineElapsed)
    return {"Điện thoại ngừng gửi dữ liệu quá lâu", std::move(system_text), true};
  return {"Kết nối bị gián đoạn giữa chừng", std::move(system_text), true};
}

// The connection failed after the bytes: the hash that should follow them did not come, or the reply could
// not be written.
Failure trailer_failed(std::string system_text) {
  if (system_text == kDeadlineElapsed)
    return {"Điện thoại không gửi mã SHA-256 của tệp", std::move(system_text)};
  return {"Không nhận được mã SHA-256 của tệp từ điện thoại", std::move(system_text)};
}
Failure reply_failed(std::string system_text) {
  return {"Không gửi được phản hồi cho điện thoại", std::move(system_text)};
}

struct Received {
  std::uint64_t bytes = 0;         // received from the phone, counting from byte 0
  std::uint64_t stored = 0;        // in the partial file, on the disk, once it closed after a failure
  std::string digest;              // of the whole file, when it was received from byte 0
  std::optional<Failure> failure;  // of the connection
  std::error_code disk_error;      // of the partial file, when the connection did not fail first
};

// The raw bytes into the partial file, from `resume` to the announced size. Every piece received has
// landed or failed when this returns, and the file is closed.

asio::awaitable<Received> receive_bytes(DataConnection& connection, const protocol::DataRequest& request,
                                        const TransferServices& services, platform::FilePtr file,
                                        std::uint64_t resume, std::shared_ptr<UploadClaim> claim) {
  const bool hashing = resume == 0;
  PieceWriter writer(connection.executor(), *services.blocking, *services.pieces, std::move(file), hashing,
                     std::move(claim), *services.files);
  Received result;
  result.bytes = resume;
  const auto start = Clock::now();
  auto last_report = start;
  Piece piece = co_await writer.take_piece();
  while (result.bytes < request.size && !writer.failed()) {
    const auto room = piece.room();
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(room.size(), request.size - result.bytes));
    auto n = co_await connection.read_some(room.first(want), services.limits.raw_io);
    if (!n || *n == 0) {
      result.failure = bytes_cut(n ? std::string("the phone closed the connection") : std::move(n.error()));
      break;
    }
    piece.size += *n;
    result.bytes += *n;
    if (piece.size == kPieceBytes && result.bytes < request.size) {
      writer.hand_off(std::move(piece));
      piece = co_await writer.take_piece();
    }
    const auto now = Clock::now();
    if (now - last_report >= services.limits.progress_interval && result.bytes < request.size) {
      last_report = now;
      state::update_transfer(services.state, {.file_id = request.file_id,
                                              .bytes_transferred = result.bytes,
                                              .speed_mbps = transfer_speed(result.bytes - resume, start),
                                              .status = records::TransferStatus::transferring});
    }
  }
  // Whatever arrived lands before the file closes: a later connection resumes from the partial's length,
  // which is on the disk when the upload fails.
  writer.hand_off(std::move(piece));
  auto drained = co_await writer.drain();
  const PieceWriter::Closed closed = co_await writer.close(result.failure || !drained);
  if (!result.failure && (!drained || closed.error))
    result.disk_error = drained ? closed.error : drained.error();
  result.stored = closed.length;
  if (!result.failure && !result.disk_error && hashing) result.digest = writer.digest_hex();
  co_return result;
}

// What the user is told of a receive folder that cannot be used: the folder and the cause in the user's
// words. The toast and the row of each upload it refuses say the same.
std::string unusable_folder_text(const std::filesystem::path& folder, const std::error_code& error) {
  return fmt::format("Thư mục lưu {} không dùng được: {}", base::path_to_utf8(folder),
                     folder_failure_cause(error));
}

// The user is told, once per run, folder and cause, when the receive folder (or a folder below it, on a
// disk of its own) cannot be used: every upload would fail the same way. Gives what the toast says, told
// or not.
std::string report_unusable_folder(const TransferServices& services, const std::filesystem::path& where,
                                   const std::error_code& error) {
  const std::string text = unusable_folder_text(where, error);
  const std::string folder = base::path_to_utf8(where);
  if (!services.folder_warnings->first_time(folder, error.message())) return text;
  logger()->warn("Receive folder {} cannot be used, files from the phone are not stored: {}",
                 base::log_text(folder), error.message());
  if (services.show_toast) services.show_toast(kNotReceivedTitle, text);
  return text;
}
std::string report_unusable_receive_folder(const TransferServices& services, const Places& places,
                                           const std::error_code& error) {
  return report_unusable_folder(services, places.receive_dir, error);
}

// A folder the phone named whose name is taken by a file already there (a file received earlier, say):
// told once per run and path, as an unusable receive folder is. Gives what the toast says.
std::string report_folder_clash(const TransferServices& services, const std::filesystem::path& clash) {
  const std::string path = base::path_to_utf8(clash);
  const std::string text = fmt::format("Không tạo được thư mục {}: đã có một tệp cùng tên", path);
  if (!services.folder_warnings->first_time(path, "a file of the folder's name")) return text;
  logger()->warn("Folder {} for files from the phone cannot be made: a file has its name",
                 base::log_text(path));
  if (services.show_toast) services.show_toast(kNotReceivedTitle, text);
  return text;
}

// The first folder on the way from the receive folder to the target that is there but is no folder; empty
// when there is none. Blocks.
std::filesystem::path clashing_folder(const Places& places) {
  std::filesystem::path at = places.receive_dir;
  const std::filesystem::path below = places.target.parent_path().lexically_relative(places.receive_dir);
  for (const std::filesystem::path& part : below) {
    at /= part;
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(at, ec);
    if (ec || !std::filesystem::exists(status)) return {};
    if (!std::filesystem::is_directory(status)) return at;
  }
  return {};
}

// A failure of the disk in the row's words. It is the folder's (the receive folder's, or the target's for
// the file's last step, which may lie on another disk) when the system's error is one a folder has, or when
// that folder is gone (deleted or moved while the file came): the user is then told as of any unusable
// folder. Blocks.
std::string disk_failure_text(const TransferServices& services, const std::filesystem::path& folder,
                              const std::error_code& error) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec))
    return report_unusable_folder(services, folder, platform::os_error(ENOENT));
  if (is_folder_failure(error)) return report_unusable_folder(services, folder, error);
  return folder_failure_cause(error);
}

Places plan_places(const protocol::DataRequest& request, const TransferServices& services) {
  Places places;
  places.receive_dir = base::path_from_utf8(state::receive_dir(services.state));
  places.relative = sanitize_relative_path(request.relative_path, request.file_name, base::now_millis());
  places.target = received_target_path(places.receive_dir, places.relative);
  places.part = temp_part_path(places.receive_dir, places.relative, request.size, request.sha256);
  return places;
}

// The folders of the upload, made, or why they cannot be, in the user's words. The partial-file folder
// goes first: it depends on the receive folder alone, so its failure is the receive folder's. A folder of
// the phone's path whose name a file has already taken is refused rather than stored under another name:
// the phone's tree would split, and its resumes with it.
asio::awaitable<std::expected<void, Refusal>> make_folders(const Places& places,
                                                           const TransferServices& services) {
  const platform::Files& files = *services.files;
  co_return co_await base::run_blocking(*services.blocking, [&]() -> std::expected<void, Refusal> {
    if (auto partial = files.make_folders(places.part.parent_path()); !partial)
      return std::unexpected(Refusal{report_unusable_receive_folder(services, places, partial.error()),
                                     partial.error().message()});
    if (auto target = files.make_folders(places.target.parent_path()); !target) {
      if (const auto clash = clashing_folder(places); !clash.empty())
        return std::unexpected(Refusal{report_folder_clash(services, clash), target.error().message()});
      return std::unexpected(
          Refusal{disk_failure_text(services, places.receive_dir, target.error()), target.error().message()});
    }
    return {};
  });
}

// Where the upload goes on: the length of a partial file left by an earlier connection. Without an
// announced hash the partial's name cannot tell two files of one path and size apart, so such an upload
// never resumes: it could splice them.
asio::awaitable<std::uint64_t> resume_offset(const protocol::DataRequest& request,
                                             const TransferServices& services, const Places& places) {
  if (request.sha256.empty()) co_return 0;
  co_return co_await base::run_blocking(*services.blocking, [&]() -> std::uint64_t {
    const auto length = services.files->file_size(places.part);
    return length && *length < request.size ? *length : 0;
  });
}

// The row the transfer list shows from the start of the upload.
records::FileTransfer receiving_row(const protocol::DataRequest& request, const Places& places,
                                    const std::string& name, std::uint64_t resume) {
  records::FileTransfer row;
  row.file_id = request.file_id;
  row.transfer_id = request.transfer_id;
  row.direction = "receive";
  row.file_name = name;
  row.relative_path = places.relative;
  row.local_path = base::path_to_utf8(places.target);
  row.bytes_transferred = resume;
  row.total_bytes = request.size;
  row.status = records::TransferStatus::transferring;
  row.timestamp = base::now_millis();
  return row;
}

// An upload refused before anything is received: the row shows the refusal at the PC, and the phone is
// told it in the reply; the log has the system's text too.
asio::awaitable<std::expected<void, std::string>> refuse_upload(DataConnection& connection,
                                                                const protocol::DataRequest& request,
                                                                const TransferServices& services,
                                                                const Places& places, Refusal refusal) {
  logger()->info("Upload of {} refused: {} ({})", base::log_text(places.relative),
                 base::log_text(refusal.reason), base::log_text(refusal.system_text));
  std::string reason = std::move(refusal.reason);
  records::FileTransfer row = receiving_row(request, places, display_name(request, places.relative), 0);
  row.status = records::TransferStatus::failed;
  row.error = fmt::format("Nhận tệp thất bại: {}", reason);
  state::put_transfer_row(services.state, std::move(row));
  state::emit_state_updated(services.state);
  co_return co_await write_data_response(connection, refusal_response(std::move(reason)),
                                         services.limits.frames);
}

// The phone is refused a path the system cannot take as a whole before anything is made or received:
// the bytes would only fail at the final move, and a phone that tries again would send them all again.
// Refused rather than shortened: a shorter path would have to drop or cut folders the phone named, and
// its folder tree would no longer be what it sent.
asio::awaitable<std::expected<void, std::string>> refuse_long_path(DataConnection& connection,
                                                                   const protocol::DataRequest& request,
                                                                   const TransferServices& services,
                                                                   const Places& places, std::size_t length) {
  logger()->warn("Upload of {} refused: its path would be {} bytes, more than the system takes",
                 base::log_text(places.relative), length);
  // Named: g++ 12 destroys a temporary aggregate in an awaited call twice.
  Refusal refusal{
      fmt::format("Đường dẫn quá dài để lưu trên máy tính ({} byte, tối đa {} byte)", length, kMaxPathBytes),
      "path too long"};
  co_return co_await refuse_upload(connection, request, services, places, std::move(refusal));
}

// The replies: the upload is taken (from `resume`), its hash did not match, it is stored.
protocol::DataResponse accepted_reply(const protocol::DataRequest& request, const Places& places,
                                      const std::string& name, std::uint64_t resume) {
  protocol::DataResponse accepted;
  accepted.ok = true;
  accepted.size = request.size;
  accepted.file_name = name;
  accepted.relative_path = places.relative;
  accepted.resume_offset = resume;
  return accepted;
}

protocol::DataResponse mismatch_reply(std::string actual) {
  protocol::DataResponse mismatch;
  mismatch.reason = "SHA-256 checksum mismatch";
  mismatch.sha256 = std::move(actual);
  mismatch.verified = false;
  return mismatch;
}

// The reply keeps saying verified even when nothing was compared, as phones expect.
protocol::DataResponse stored_reply(const protocol::DataRequest& request, std::string actual,
                                    std::string saved_path) {
  protocol::DataResponse done;
  done.ok = true;
  done.size = request.size;
  done.sha256 = std::move(actual);
  done.verified = true;
  done.saved_path = std::move(saved_path);
  return done;
}

struct Hashes {
  std::string expected;  // empty when the phone gave none
  std::string actual;

  bool mismatch() const { return !expected.empty() && !equal_ignoring_ascii_case(expected, actual); }
};

// The hash the phone expects (announced, or read from the trailer that follows the bytes) and the file's
// own: the digest taken while receiving from byte 0, else the whole partial file hashed again.
asio::awaitable<std::expected<Hashes, Failure>> upload_hashes(DataConnection& connection,
                                                              const protocol::DataRequest& request,
                                                              const TransferServices& services,
                                                              const Places& places, std::uint64_t resume,
                                                              std::string digest) {
  Hashes hashes{request.sha256, std::move(digest)};
  if (hashes.expected.empty()) {
    auto trailer = co_await read_upload_trailer(connection, services.limits.frames);
    if (!trailer) co_return std::unexpected(trailer_failed(std::move(trailer.error())));
    hashes.expected = std::move(trailer->sha256);
  }
  if (resume > 0) {
    auto hashed = co_await base::run_blocking(*services.blocking,
                                              [&] { return sha256_file_hex(*services.files, places.part); });
    if (!hashed)
      co_return std::unexpected(
          Failure{"Không đọc lại được tệp đã nhận để kiểm tra SHA-256", hashed.error()});
    hashes.actual = std::move(*hashed);
  }
  co_return hashes;
}

// Puts the saved path in its batch and the batch's paths so far on the clipboard: whether the clipboard took
// them.
asio::awaitable<bool> copy_batch_to_clipboard(const protocol::DataRequest& request,
                                              const TransferServices& services,
                                              const std::string& saved_path) {
  std::vector<std::string> batch = state::add_to_upload_batch(services.state,
                                                              {.batch_key = request.transfer_id,
                                                               .index = request.batch_index,
                                                               .total = request.batch_total,
                                                               .saved_path = saved_path},
                                                              kMaxOpenBatches);
  if (services.clipboard == nullptr) co_return false;
  auto copied = co_await base::run_blocking(*services.blocking,
                                            [&] { return services.clipboard->set_clipboard_files(batch); });
  if (!copied) logger()->warn("Received files not put on the clipboard: {}", base::log_text(copied.error()));
  co_return copied.has_value();
}

// The words of the desktop toast for a stored file. It says the file waits for Ctrl+V only when the
// clipboard took it and that clipboard is the person's; a copy the clipboard refused is said so.
std::string received_toast_body(const std::string& name, bool asked, bool copied,
                                records::ClipboardReach reach) {
  if (asked && copied && reach == records::ClipboardReach::system)
    return fmt::format("{} — sẵn sàng bấm Ctrl+V!", name);
  if (asked && !copied) return fmt::format("Đã lưu: {} — chưa copy được vào Clipboard", name);
  return fmt::format("Đã lưu: {}", name);
}

// The desktop toast (not while a batch still runs) and the log line of a stored file; `copied` is whether
// the clipboard took the batch.
void announce_received(const protocol::DataRequest& request, const TransferServices& services,
                       const std::string& name, const std::string& saved_path, bool copied) {
  const bool batch_running = request.batch_total >= 2 && request.batch_index < request.batch_total - 1;
  if (state::switch_on(services.state, state::Switch::DesktopNotifications) && !batch_running &&
      services.show_toast) {
    services.show_toast("Halvorantis • Đã nhận tệp từ Android",
                        received_toast_body(name, request.copy_to_clipboard, copied,
                                            services.state.process->clipboard_reach()));
  }
  logger()->info("Received file '{}' ({} bytes, verified={}, copied={})", base::log_text(saved_path),
                 request.size, true, copied);
}

}  // namespace

asio::awaitable<std::expected<void, std::string>> receive_upload(DataConnection& connection,
                                                                 const protocol::DataRequest& request,
                                                                 const TransferServices& services) {
  auto& pool = *services.blocking;
  const auto& limits = services.limits;
  const Places places = plan_places(request, services);
  if (places.part.native().size() > kMaxPathBytes) {
    // No file at all fits below this receive folder.
    const std::error_code too_long = platform::os_error(ENAMETOOLONG);
    Refusal refusal{report_unusable_receive_folder(services, places, too_long), too_long.message()};
    co_return co_await refuse_upload(connection, request, services, places, std::move(refusal));
  }
  if (const std::size_t longest = longest_stored_path_bytes(places.target); longest > kMaxPathBytes)
    co_return co_await refuse_long_path(connection, request, services, places, longest);
  if (auto made = co_await make_folders(places, services); !made)
    co_return co_await refuse_upload(connection, request, services, places, std::move(made.error()));

  auto claimed = claim_upload_path(*services.claims, places.part);
  if (!claimed) {
    co_return co_await write_data_response(
        connection, refusal_response("Tệp này đang được tải lên ở một kết nối khác"), limits.frames);
  }
  auto claim = std::make_shared<UploadClaim>(std::move(*claimed));

  const std::uint64_t resume = co_await resume_offset(request, services, places);
  const std::string name = display_name(request, places.relative);
  state::put_transfer_row(services.state, receiving_row(request, places, name, resume));
  state::emit_state_updated(services.state);

  // What the partial file holds, which a failed row counts: the next attempt starts from it.
  std::uint64_t stored = resume;
  // The row gives the cause in the user's words, the log the system's.
  auto fail = [&](Failure failure) -> std::expected<void, std::string> {
    state::update_transfer(
        services.state,
        {.file_id = request.file_id,
         .bytes_transferred = stored,
         .status = records::TransferStatus::failed,
         .error = fmt::format("Nhận tệp thất bại: {}", failure_row_text(failure, request, stored))});
    return std::unexpected(std::move(failure.log));
  };
  auto disk_failure = [&](const std::error_code& error,
                          const std::filesystem::path& folder) -> asio::awaitable<Failure> {
    Failure failure;
    failure.row =
        co_await base::run_blocking(pool, [&] { return disk_failure_text(services, folder, error); });
    failure.log = error.message();
    co_return failure;
  };

  if (auto written = co_await write_data_response(connection, accepted_reply(request, places, name, resume),
                                                  limits.frames);
      !written)
    co_return fail(reply_failed(std::move(written.error())));

  auto file =
      co_await base::run_blocking(pool, [&] { return services.files->open_partial(places.part, resume); });
  if (!file) {
    Failure failure = co_await disk_failure(file.error(), places.receive_dir);
    co_return fail(std::move(failure));
  }
  const auto start = Clock::now();
  Received got = co_await receive_bytes(connection, request, services, std::move(*file), resume, claim);
  stored = got.stored;
  if (got.disk_error) {
    Failure failure = co_await disk_failure(got.disk_error, places.receive_dir);
    co_return fail(std::move(failure));
  }
  if (got.failure) co_return fail(std::move(*got.failure));

  auto hashes = co_await upload_hashes(connection, request, services, places, resume, std::move(got.digest));
  if (!hashes) co_return fail(std::move(hashes.error()));
  if (hashes->mismatch()) {
    co_await base::run_blocking(pool, [&] { (void)services.files->remove(places.part); });
    stored = 0;
    state::update_transfer(services.state, {.file_id = request.file_id,
                                            .bytes_transferred = got.bytes,
                                            .status = records::TransferStatus::failed,
                                            .error = std::string("Lỗi kiểm tra toàn vẹn SHA-256")});
    if (auto written =
            co_await write_data_response(connection, mismatch_reply(hashes->actual), limits.frames);
        !written)
      co_return fail(reply_failed(std::move(written.error())));
    co_return std::expected<void, std::string>{};
  }

  auto saved = co_await base::run_blocking(pool, [&places, &services] {
    return move_verified_upload(*services.files, places.part, places.target, places.receive_dir);
  });
  if (!saved && saved.error() == std::errc::cross_device_link) {
    // The target's folder is on another disk: a copy, on threads of its own.
    saved = co_await base::run_blocking(*services.copies, [&places, &services] {
      return copy_verified_upload(*services.files, *services.copies_in_progress, places.part, places.target,
                                  places.receive_dir);
    });
  }
  if (!saved) {
    // The phone has sent every byte and waits for the outcome: it is told the cause, as the row says it.
    // The partial file stays whole; the next attempt starts over.
    Failure failure = co_await disk_failure(saved.error(), places.target.parent_path());
    std::string reason = failure_row_text(failure, request, stored);
    auto ended = fail(std::move(failure));
    (void)co_await write_data_response(connection, refusal_response(std::move(reason)), limits.frames);
    co_return ended;
  }
  const std::filesystem::path& final_path = *saved;
  const std::string saved_path = base::path_to_utf8(final_path);
  bool copied = false;
  if (request.copy_to_clipboard) copied = co_await copy_batch_to_clipboard(request, services, saved_path);

  // Nothing was compared when no hash was expected: the file is stored, but the row does not claim it
  // was checked.
  state::update_transfer(services.state, {.file_id = request.file_id,
                                          .bytes_transferred = request.size,
                                          .speed_mbps = transfer_speed(request.size - resume, start),
                                          .status = records::TransferStatus::completed,
                                          .local_path = saved_path,
                                          .verified = !hashes->expected.empty()});
  stored = request.size;
  if (auto written = co_await write_data_response(
          connection, stored_reply(request, hashes->actual, saved_path), limits.frames);
      !written)
    co_return fail(reply_failed(std::move(written.error())));

  announce_received(request, services, name, saved_path, copied);
  co_return std::expected<void, std::string>{};
}

}  // namespace hv::transfer
